import { useState } from 'preact/hooks';
import { callApp } from '../lib/bridge.js';
import { Banner, Button, Heading, RadioList, Row, Stack, Text } from '../lib/ui/index.js';
import { addressLine, displayName, hostText } from './display.js';
import { useAlive } from './hooks.js';
import { removalLines, successors } from './removal.js';

// Confirms removing one server from this computer, saying with counts what
// goes, and for the server that updates the app, which one takes its place.
export function RemovalView({ server, list, onDone }) {
  const alive = useAlive();
  const picks = successors(server, list);
  const [picked, setPicked] = useState(picks[0]?.origin ?? null);
  const [error, setError] = useState(null);
  const line = addressLine(server);
  const remove = () => {
    setError(null);
    const next = server.first && picked ? picked : null;
    return callApp('remove_ombrel', { origin: server.origin, next }).then(
      () => { if (alive.current) onDone(); },
      (e) => { if (alive.current) setError(String(e)); },
    );
  };
  return (
    <Stack gap={4}>
      <Stack gap={1}>
        <Heading level={1}>Remove {displayName(server)} from this computer?</Heading>
        {line && <Text weight="semibold">{line}</Text>}
      </Stack>
      {removalLines(server, list).map((l, i) => <Text key={i} tone="secondary">{l}</Text>)}
      {picks.length > 0 && (
        <RadioList label="Updates the app" value={picked} onChange={setPicked}
          items={picks.map((s) => ({ value: s.origin, label: displayName(s), description: hostText(s.origin) }))} />
      )}
      {error && <Banner status="error" title={error} />}
      <Row align="end">
        <Button variant="plain" onClick={onDone}>Cancel</Button>
        <Button variant="destructive" onClick={remove}>Remove</Button>
      </Row>
    </Stack>
  );
}
