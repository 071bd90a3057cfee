import { useLayoutEffect, useState } from 'preact/hooks';
import { callApp } from '../lib/bridge.js';
import { Row, Spinner } from '../lib/ui/index.js';
import { AnswerScreen } from './answer_screen.jsx';
import { AppBar, Column } from './app_bar.jsx';
import { useAppEvent, usePoll } from './hooks.js';
import { OmbrelsScreen } from './ombrels_screen.jsx';
import { SignInScreen } from './sign_in.jsx';
import { WhereScreen } from './where.jsx';
import { YourOmbrelsScreen } from './your_ombrels.jsx';

const POLL_MS = 3000;

// The part of a record whose change makes its screen start again from
// scratch; a record that differs elsewhere keeps what the person typed.
function resetKey(record) {
  const r = record;
  switch (r.screen) {
    case 'signIn': return JSON.stringify([r.screen, r.error ?? null]);
    case 'where': return JSON.stringify([r.screen, r.address ?? null, r.error ?? null, !!r.adding, r.hosted === false]);
    case 'ombrels': return JSON.stringify([r.screen, r.remove ?? null]);
    default: return JSON.stringify(r);
  }
}

function Screen({ record, facts, follow }) {
  switch (record.screen) {
    case 'loading':
    case 'server':
      return <Row align="center"><Spinner label="Opening Ombrel" /></Row>;
    case 'signIn': return <SignInScreen record={record} />;
    case 'yourOmbrels': return <YourOmbrelsScreen record={record} system={facts?.system ?? 'macos'} />;
    case 'where': return <WhereScreen record={record} />;
    case 'ombrels': return <OmbrelsScreen record={record} />;
    default: return <AnswerScreen record={record} follow={follow} />;
  }
}

// The main window: the app's current screen, kept up to date by event and
// by a poll, so a lost event costs at most one period.
export function ScreensView() {
  const [facts, setFacts] = useState(null);
  const [follow, setFollow] = useState(null);
  const [record, setRecord] = useState({ screen: 'loading' });
  const take = (next) => {
    if (!next || typeof next !== 'object' || typeof next.screen !== 'string') return;
    setRecord((shown) => (JSON.stringify(shown) === JSON.stringify(next) ? shown : next));
  };
  useLayoutEffect(() => {
    callApp('app_info').then((f) => { setFacts(f); setFollow(f?.follow ?? null); }, () => {});
  }, []);
  useAppEvent('ombrel:follow', setFollow);
  useAppEvent('ombrel:screen', take);
  usePoll(() => { callApp('screen_state').then(take, () => {}); }, POLL_MS);
  return (
    <>
      <AppBar facts={facts} />
      <Column>
        <Screen key={resetKey(record)} record={record} facts={facts} follow={follow} />
      </Column>
    </>
  );
}
