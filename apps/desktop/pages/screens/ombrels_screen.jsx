import { useEffect, useState } from 'preact/hooks';
import { callApp } from '../lib/bridge.js';
import { Badge, Banner, Button, Heading, List, ListRow, Row, Spinner, Stack, Switch, Text } from '../lib/ui/index.js';
import { addressLine, displayName, hostText } from './display.js';
import { useAlive } from './hooks.js';
import { RemovalView } from './removal_view.jsx';
import { helperWords } from './removal.js';
import { screenTexts } from './texts.js';

const HOW_TO = 'Type ombrel terminals on in a terminal on this computer.';

// Whether other computers may reach this computer's terminals for a server.
function RemoteSwitch({ origin }) {
  const alive = useAlive();
  const [on, setOn] = useState(null);
  const [error, setError] = useState(null);
  const [turning, setTurning] = useState(null);
  useEffect(() => {
    setOn(null);
    setError(null);
    callApp('remote_terminals', { origin }).then(
      (answer) => { if (alive.current) setOn(answer?.on === true); },
      (e) => { if (alive.current) setError(String(e)); },
    );
  }, [origin]);
  if (on === null && error === null) return <Spinner size="small" label="Reading remote terminals" />;
  const turn = (next) => {
    setTurning(next);
    callApp('remote_terminals', { origin, on: next })
      .then((answer) => { if (alive.current) { setOn(answer?.on === true); setError(null); } },
        (e) => { if (alive.current) setError(String(e)); })
      .finally(() => { if (alive.current) setTurning(null); });
  };
  return (
    <Switch size="small" label="Remote terminals" checked={turning ?? on === true} disabled={on === null}
      disabledMessage={[error, HOW_TO].filter(Boolean).join(' ')} error={on === null ? null : error}
      onChange={turn} />
  );
}

function ServerRow({ server, onRemove }) {
  const name = displayName(server);
  const line = [addressLine(server), helperWords(server.helper)].filter(Boolean).join(' · ');
  return (
    <ListRow
      label={(
        <Row wrap gap={2}>
          <Text as="span" weight="semibold">{name}</Text>
          {server.first && <Badge tone="neutral">Updates the app</Badge>}
        </Row>
      )}
      description={(
        <Stack gap={2}>
          <span>{line}</span>
          <Row gap={2}>
            <div class="row-space">{server.computer && <RemoteSwitch origin={server.origin} />}</div>
            <Button size="small" variant="plain" label={`Remove ${name}, ${hostText(server.origin)}…`} onClick={onRemove}>
              Remove…
            </Button>
          </Row>
        </Stack>
      )}
    />
  );
}

// The servers screen: every server this computer works for, leading to
// adding another and to removing one.
export function OmbrelsScreen({ record }) {
  const texts = screenTexts(record);
  const alive = useAlive();
  const [list, setList] = useState(null);
  const [error, setError] = useState(null);
  const [removing, setRemoving] = useState(record.remove ?? null);
  const load = () => {
    setError(null);
    callApp('ombrels').then(
      (l) => { if (alive.current) setList(Array.isArray(l) ? l : []); },
      (e) => { if (alive.current) setError(String(e)); },
    );
  };
  useEffect(load, []);
  const quiet = (command) => () => { callApp(command).catch(() => {}); };

  const target = removing && list?.find((s) => s.origin === removing);
  if (target) {
    return <RemovalView server={target} list={list} onDone={() => { setRemoving(null); load(); }} />;
  }
  return (
    <Stack gap={4}>
      <Heading level={1}>{texts.title}</Heading>
      {list === null
        ? <Row align="center"><Spinner label="Reading your Ombrels" /></Row>
        : (
          <List label={texts.title}>
            {list.map((s) => <ServerRow key={s.origin} server={s} onRemove={() => setRemoving(s.origin)} />)}
          </List>
        )}
      {error && <Banner status="error" title={error} />}
      <Row align="end">
        <Button variant="plain" onClick={quiet('add_ombrel')}>{texts.secondary}</Button>
        <Button variant="primary" onClick={quiet('close_screen')}>{texts.primary}</Button>
      </Row>
    </Stack>
  );
}
