// The screens page: the app's own screens in the main window and the update
// view in the update window.
import { render } from 'preact';
import { windowLabel } from '../lib/bridge.js';
import { guardContextMenu } from '../lib/context_menu.js';
import { ThemeProvider } from '../lib/ui/index.js';
import { ScreensView } from './screens_view.jsx';
import { UpdateView } from './update_view.jsx';

guardContextMenu(document);
render(
  <ThemeProvider>{windowLabel() === 'update' ? <UpdateView /> : <ScreensView />}</ThemeProvider>,
  document.getElementById('root'),
);
