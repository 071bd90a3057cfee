import { useEffect, useState } from 'preact/hooks';
import { callApp } from '../lib/bridge.js';
import { Banner, Button, Heading, Row, Spinner, Stack, Text } from '../lib/ui/index.js';
import { displayName } from './display.js';
import { useAlive } from './hooks.js';
import { blockedLine, helperLines, screenTexts } from './texts.js';

const REMOVAL_AFTER_MS = 120000;
const CLOCK_MS = 5000;

// The commands of the two buttons, [name, arguments] each.
function commands(record) {
  switch (record.screen) {
    case 'confirm':
      return { primary: ['confirm_link', { yes: true }], secondary: ['confirm_link', { yes: false }] };
    case 'takeover':
      return { primary: [record.kind === 'service' ? 'takeover_accept' : 'try_again'], secondary: ['takeover_keep'] };
    case 'unreachable':
      return { primary: ['try_again'], secondary: ['change_server'] };
    case 'update':
      return { primary: [record.failed ? 'update_retry' : 'update_restart'], secondary: ['update_later'] };
    default:
      return {};
  }
}

// The unreachable screen's ways to the person's other servers; removing the
// unreachable one is offered once it has been away for two minutes.
function OtherServers({ origin, since }) {
  const alive = useAlive();
  const [list, setList] = useState([]);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    callApp('ombrels').then((l) => { if (alive.current) setList(Array.isArray(l) ? l : []); }, () => {});
  }, [origin]);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, []);
  const quiet = (command, args) => () => { callApp(command, args).catch(() => {}); };
  return (
    <Stack gap={2}>
      {list.filter((s) => s.origin !== origin).map((s) => (
        <Button key={s.origin} variant="secondary" full onClick={quiet('open_ombrel', { origin: s.origin })}>
          Open {displayName(s)}
        </Button>
      ))}
      {now - since >= REMOVAL_AFTER_MS && (
        <Button variant="plain" full onClick={quiet('show_ombrels', { remove: origin })}>Remove this Ombrel…</Button>
      )}
      <Button variant="plain" full onClick={quiet('show_ombrels')}>Ombrels…</Button>
    </Stack>
  );
}

// The confirm, takeover, unreachable and update screens: the screen texts,
// a banner for a failed answer, and the two answers. The app moves the
// window on by a new screen; the page waits for no answer's result.
export function AnswerScreen({ record, follow }) {
  const texts = screenTexts(record);
  const takeover = record.screen === 'takeover';
  const helper = takeover ? helperLines(follow) : { lines: [], blocked: false };
  const [error, setError] = useState(takeover ? record.error ?? null : null);
  const alive = useAlive();
  const { primary, secondary } = commands(record);
  const run = ([command, args]) => () => {
    setError(null);
    return callApp(command, args).catch((e) => { if (alive.current) setError(String(e)); });
  };
  const lines = helper.blocked ? [blockedLine(record)] : texts.lines;
  const spinning = record.screen === 'update' && record.restarting;
  return (
    <Stack gap={4}>
      <Row gap={3}>
        {spinning && <Spinner label={texts.title} />}
        <Heading level={1}>{texts.title}</Heading>
      </Row>
      {lines.map((line, i) => <Text key={`l${i}`} tone="secondary">{line}</Text>)}
      {helper.lines.map((line, i) => <Text key={`h${i}`} tone="secondary">{line}</Text>)}
      {record.screen === 'unreachable' && <OtherServers origin={record.origin} since={record.since} />}
      {error && <Banner status="error" title={error} />}
      <Row align="end">
        {texts.secondary && <Button variant="plain" onClick={run(secondary)}>{texts.secondary}</Button>}
        {texts.primary && !helper.blocked && <Button variant="primary" onClick={run(primary)}>{texts.primary}</Button>}
      </Row>
    </Stack>
  );
}
