import { useState } from 'preact/hooks';
import { callApp } from '../lib/bridge.js';
import { Banner, Button, CheckboxList, Heading, Row, Stack, Text } from '../lib/ui/index.js';
import { hostText, systemWords } from './display.js';
import { useAlive } from './hooks.js';
import { hostedHost, hostedName, hostedOrigin } from './settings.js';
import { SmallPrint } from './small_print.jsx';
import { screenTexts } from './texts.js';

// After signing in to the hosted service: which of the account's servers
// this computer works for. The hosted service itself is always among them.
export function YourOmbrelsScreen({ record, system }) {
  const texts = screenTexts(record);
  const alive = useAlive();
  const [ticked, setTicked] = useState([]);
  const [error, setError] = useState(record.error ?? null);
  const toggle = (value, on) => {
    if (value === hostedOrigin) return;
    setTicked((now) => (on ? [...now.filter((v) => v !== value), value] : now.filter((v) => v !== value)));
  };
  const proceed = () => {
    setError(null);
    return callApp('tick_ombrels', { origins: ticked }).catch((e) => { if (alive.current) setError(String(e)); });
  };
  const items = [
    {
      value: hostedOrigin, label: hostedName, checked: true, disabled: true,
      description: [...(record.orgs ?? []), hostedHost].join(' · '),
    },
    ...(record.ombrels ?? []).map((s) => ({
      value: s.address, label: s.name, description: hostText(s.address), checked: ticked.includes(s.address),
    })),
  ];
  return (
    <Stack gap={4}>
      <Stack gap={1}>
        <Heading level={1}>{texts.title}</Heading>
        <Text tone="secondary">{texts.lines[0]}</Text>
      </Stack>
      <CheckboxList label={`${sentenceStart(systemWords(system))} works for`} dividers items={items}
        onToggle={toggle} />
      {error && <Banner status="error" title={error} />}
      <Row align="end">
        <Button variant="primary" onClick={proceed}>{texts.primary}</Button>
      </Row>
      <SmallPrint />
    </Stack>
  );
}

function sentenceStart(words) {
  return words.charAt(0).toUpperCase() + words.slice(1);
}
