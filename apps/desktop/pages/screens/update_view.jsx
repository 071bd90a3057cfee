import { useLayoutEffect, useState } from 'preact/hooks';
import { callApp, windowLabel } from '../lib/bridge.js';
import { Banner, Button, Heading, Row, Spinner, Stack, Text } from '../lib/ui/index.js';
import { AppBar, Column } from './app_bar.jsx';
import { useAlive, useAppEvent, usePoll } from './hooks.js';
import { updateTexts } from './update_texts.js';

const POLL_MS = 3000;

// The update window: the app's own update and the helper's build, followed
// by poll and by event, with the person's choice sent back.
export function UpdateView() {
  const alive = useAlive();
  const [facts, setFacts] = useState(null);
  const [view, setView] = useState(null);
  const [error, setError] = useState(null);
  const take = (next) => { if (next && typeof next === 'object') setView(next); };
  const ask = () => { callApp('update_state').then((v) => { if (alive.current) take(v); }, () => {}); };
  useLayoutEffect(() => { callApp('app_info').then((f) => { if (alive.current) setFacts(f); }, () => {}); }, []);
  usePoll(ask, POLL_MS);
  useAppEvent('ombrel:update', take);

  const close = () => callApp('plugin:window|close', { label: windowLabel() });
  const actions = {
    restart: () => callApp('update_restart'),
    move: () => callApp('helper_move_now').then(() => { ask(); }),
    retry: () => callApp('update_retry'),
    later: () => callApp('update_later').then(close),
    close,
  };
  const press = (action) => () => {
    setError(null);
    return actions[action]().catch((e) => { if (alive.current) setError(String(e)); });
  };

  const texts = updateTexts(view ?? { current: facts?.version ?? '', check: null }, facts?.app ?? 'Ombrel');
  return (
    <>
      <AppBar facts={facts} update />
      <Column>
        <Stack gap={4}>
          <Row gap={3}>
            {texts.busy && <Spinner label={texts.title} />}
            <Heading level={1}>{texts.title}</Heading>
          </Row>
          {texts.lines.map((line, i) => <Text key={i} tone="secondary">{line}</Text>)}
          {error && <Banner status="error" title={error} />}
          {(texts.primary || texts.secondary) && (
            <Row align="end">
              {texts.secondary && <Button variant="plain" onClick={press(texts.secondary.action)}>{texts.secondary.label}</Button>}
              {texts.primary && <Button variant="primary" onClick={press(texts.primary.action)}>{texts.primary.label}</Button>}
            </Row>
          )}
        </Stack>
      </Column>
    </>
  );
}
