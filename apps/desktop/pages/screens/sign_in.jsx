import { useState } from 'preact/hooks';
import { callApp } from '../lib/bridge.js';
import { Banner, Button, Card, Heading, Stack, TextField } from '../lib/ui/index.js';
import { connectServer, openGuide } from './connect.js';
import { useAlive } from './hooks.js';
import { guideAddress, hostedName } from './settings.js';
import { SmallPrint } from './small_print.jsx';
import { screenTexts } from './texts.js';

// The sign-in screen: a server's address, or the hosted service through
// GitHub, Google or an e-mail address.
export function SignInScreen({ record }) {
  const texts = screenTexts(record);
  const alive = useAlive();
  const [email, setEmail] = useState('');
  const [address, setAddress] = useState('');
  const [signInError, setSignInError] = useState(record.error ?? null);
  const [connectError, setConnectError] = useState(null);
  const [entering, setEntering] = useState(false);

  const connect = () => {
    setConnectError(null);
    return connectServer(address).catch((e) => { if (alive.current) setConnectError(String(e)); });
  };
  const connectByEnter = () => {
    if (entering) return;
    setEntering(true);
    connect().finally(() => { if (alive.current) setEntering(false); });
  };
  const signIn = (args) => () => {
    setSignInError(null);
    return callApp('sign_in_ombrel', args).catch((e) => { if (alive.current) setSignInError(String(e)); });
  };
  const withEmail = signIn({ with: 'email', email });

  return (
    <Stack gap={4}>
      <Heading level={1}>{texts.title}</Heading>
      <Card>
        <Heading level={2}>Your own server, or your team's</Heading>
        <TextField label="Its address, or an invite link" placeholder="nas.local" value={address}
          onInput={setAddress} onEnter={connectByEnter} />
        <Button variant="primary" size="large" full busy={entering} onClick={connect}>Connect</Button>
        {connectError && <Banner status="error" title={connectError} />}
      </Card>
      <Card>
        <Heading level={2}>{hostedName}</Heading>
        <Button variant="secondary" size="large" full onClick={signIn({ with: 'github' })}>Continue with GitHub</Button>
        <Button variant="secondary" size="large" full onClick={signIn({ with: 'google' })}>Continue with Google</Button>
        <TextField label="Email" type="email" placeholder="you@example.com" value={email}
          onInput={setEmail} onEnter={withEmail} />
        <Button variant="primary" size="large" full onClick={withEmail}>{texts.primary}</Button>
        {signInError && <Banner status="error" title={signInError} />}
      </Card>
      <Button variant="plain" size="large" full onClick={() => openGuide(guideAddress)}>{texts.secondary}</Button>
      <SmallPrint />
    </Stack>
  );
}
