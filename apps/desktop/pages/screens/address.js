// What a typed server address may mean, most likely first: a bare name, a
// private address or a ".local" host is tried over plain http first, a
// public name over https first.
export function addressCandidates(typed) {
  const text = String(typed ?? '').trim();
  if (/^http:\/\//i.test(text)) return [text, text.replace(/^http/i, 'https')];
  if (text === '' || text.includes('://')) return [text];
  const host = text.split(/[/?#]/, 1)[0];
  const local = !host.includes('.') || host.includes(':') || /^[\d.]+$/.test(host) || host.endsWith('.local');
  return local ? [`http://${text}`, `https://${text}`] : [`https://${text}`, `http://${text}`];
}

// Tries `connect` with each candidate in order; the first that succeeds
// ends the attempt. When all fail, fails with the first failure: later ones
// are usually the same server refusing the other scheme.
export async function connectTyped(connect, typed) {
  let first = null;
  for (const address of addressCandidates(typed)) {
    try {
      await connect(address);
      return;
    } catch (error) {
      first ??= { error };
    }
  }
  throw first.error;
}
