import { Text } from '../lib/ui/index.js';

export function SmallPrint() {
  return (
    <Text tone="secondary" size="small">
      Only connect to an Ombrel you know. A server's page can ask this app to run agents on this computer.
    </Text>
  );
}
