import { useEffect, useState } from 'preact/hooks';
import { callApp } from '../lib/bridge.js';
import { Badge, Banner, Button, Heading, List, ListRow, RadioList, Row, Stack, Text, TextField } from '../lib/ui/index.js';
import { connectServer, openGuide } from './connect.js';
import { hostText } from './display.js';
import { useAlive } from './hooks.js';
import { guideAddress, hostedHost, hostedOrigin } from './settings.js';
import { SmallPrint } from './small_print.jsx';
import { screenTexts } from './texts.js';

function firstChoice(record, offered) {
  const address = record.address ?? '';
  if (address === '') return offered[0];
  if (address.replace(/\/+$/, '') === hostedOrigin && offered.includes('hosted')) return 'hosted';
  return 'address';
}

// The servers the person's account remembers that are not here yet.
function InYourAccount() {
  const alive = useAlive();
  const [list, setList] = useState([]);
  const [error, setError] = useState(null);
  useEffect(() => {
    callApp('account_ombrels').then((l) => { if (alive.current) setList(Array.isArray(l) ? l : []); }, () => {});
  }, []);
  if (list.length === 0) return null;
  const add = (address) => () => {
    setError(null);
    return callApp('add_remembered', { address }).catch((e) => { if (alive.current) setError(String(e)); });
  };
  return (
    <Stack gap={2}>
      <Text weight="semibold">In your account</Text>
      <List label="In your account">
        {list.map((s) => (
          <ListRow key={s.address} label={s.name} description={hostText(s.address)}
            end={<Button size="small" variant="secondary" onClick={add(s.address)}>Add</Button>} />
        ))}
      </List>
      {error && <Banner status="error" title={error} />}
    </Stack>
  );
}

// The where screen: the hosted service, a server that already runs, or one
// on this computer; also for adding a further server or changing the one.
export function WhereScreen({ record }) {
  const texts = screenTexts(record);
  const alive = useAlive();
  const offered = record.hosted === false ? ['address', 'here'] : ['hosted', 'address', 'here'];
  const [choice, setChoice] = useState(() => firstChoice(record, offered));
  const [address, setAddress] = useState(() => (firstChoice(record, offered) === 'address' ? record.address ?? '' : ''));
  const [error, setError] = useState(record.error ?? null);
  const [entering, setEntering] = useState(false);

  const choose = (next) => { setChoice(next); setError(null); };
  const proceed = () => {
    setError(null);
    if (choice === 'here') {
      openGuide(guideAddress);
      return undefined;
    }
    return connectServer(choice === 'hosted' ? hostedOrigin : address)
      .catch((e) => { if (alive.current) setError(String(e)); });
  };
  const proceedByEnter = () => {
    if (entering) return;
    const running = proceed();
    if (!running) return;
    setEntering(true);
    running.finally(() => { if (alive.current) setEntering(false); });
  };
  const back = () => {
    const command = record.adding ? 'close_screen' : record.hosted === false ? 'back_to_sign_in' : 'try_again';
    callApp(command).catch(() => {});
  };

  const items = {
    hosted: {
      value: 'hosted',
      label: "Ombrel's hosted service",
      description: `We run the server. Sign up or sign in at ${hostedHost}. 14 days free, then $20 a month with the first person and $10 for each after.`,
      badge: <Badge tone="info">Quickest</Badge>,
    },
    address: {
      value: 'address',
      label: 'A server that is already running',
      description: (
        <>
          <span>
            {record.hosted === false && !record.adding
              ? 'Paste its address or an invite link.'
              : "Yours, or your team's. Paste its address or an invite link."}
          </span>
          <TextField label="Address or invite link" hideLabel placeholder="https://ombrel.example.org or an invite link"
            value={address} onInput={setAddress} onEnter={proceedByEnter} onFocus={() => choose('address')} />
        </>
      ),
    },
    here: {
      value: 'here',
      label: 'Host one on this computer',
      description: 'Everything is stored on this computer and nowhere else. The guide takes you through setting one up.',
      badge: <Badge tone="neutral">Free · needs Docker</Badge>,
    },
  };

  return (
    <Stack gap={4}>
      <Stack gap={1}>
        <Heading level={1}>{texts.title}</Heading>
        {texts.lines[0] && <Text tone="secondary">{texts.lines[0]}</Text>}
      </Stack>
      {record.adding && <InYourAccount />}
      <RadioList label="Where your Ombrel is" hideLabel items={offered.map((c) => items[c])} value={choice}
        onChange={choose} />
      {error && <Banner status="error" title={error} />}
      <Row align="end">
        {texts.secondary && <Button variant="plain" onClick={back}>{texts.secondary}</Button>}
        <Button variant="primary" busy={entering} onClick={proceed}>
          {choice === 'here' ? 'Open the guide' : 'Continue'}
        </Button>
      </Row>
      <SmallPrint />
    </Stack>
  );
}
