// The remote-panes settings the server's page hands the drawer, read
// leniently: a field that breaks its rule becomes null, a line that breaks
// its rules is dropped, and only a record without a list of lines counts as
// none. Nothing here ever throws on what the server's page sent.

const TOPIC_PREFIX = "ombrel-term:";

const RELAY_URL = /^https:\/\/[a-z0-9.-]+$/;
const PASS = /^[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+$/;
const BASE64URL = /^[A-Za-z0-9_-]+$/;
const PUBLIC_KEY = /^B[A-Za-z0-9_-]{86}$/;

// A text of 1 to `max` characters, else null.
const text = (value, max) => (typeof value === "string" && value.length >= 1 && value.length <= max ? value : null);

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

function readRealtime(value) {
  if (!isObject(value)) return null;
  const url = text(value.url, 512);
  const key = text(value.key, 4096);
  if (!url || !key || !(url.startsWith("http://") || url.startsWith("https://"))) return null;
  return { url, key };
}

function readRelay(value) {
  if (!isObject(value)) return null;
  const { url, pass } = value;
  if (typeof url !== "string" || !RELAY_URL.test(url)) return null;
  if (typeof pass !== "string" || pass.length > 1024 || !PASS.test(pass)) return null;
  return { url, pass };
}

export const isPublicKey = (value) => typeof value === "string" && PUBLIC_KEY.test(value);

function readSeal(value) {
  if (!isObject(value)) return null;
  const mine = text(value.mine, 1024);
  if (!mine || !BASE64URL.test(mine)) return null;
  if (!isPublicKey(value.viewerKey) || !isPublicKey(value.helperKey)) return null;
  return { mine, viewerKey: value.viewerKey, helperKey: value.helperKey };
}

// One `RemoteLine`, or null when it is to be dropped.
function readRemoteLine(value) {
  if (!isObject(value)) return null;
  const terminal = text(value.terminal, 64);
  if (!terminal) return null;
  const ticket = text(value.ticket, 64);
  const topic = text(value.topic, 128);
  if ((ticket === null) !== (topic === null)) return null;
  if (ticket !== null && topic !== TOPIC_PREFIX + ticket) return null;
  return {
    terminal,
    ticket,
    topic,
    relay: readRelay(value.relay),
    seal: readSeal(value.seal),
    type: value.type === true,
    refused: text(value.refused, 2000),
    typeRefused: text(value.typeRefused, 2000),
    steps: value.steps === true,
  };
}

// The `RemotePanes` record of an answer of `kept_remote`, or null.
export function readRemotePanes(value) {
  if (!isObject(value) || !Array.isArray(value.lines)) return null;
  return {
    token: text(value.token, 16384),
    realtime: readRealtime(value.realtime),
    lines: value.lines.map(readRemoteLine).filter((line) => line !== null),
  };
}

// The line of `terminal` in a record, or null.
export const lineOf = (panes, terminal) => panes?.lines.find((line) => line.terminal === terminal) ?? null;
