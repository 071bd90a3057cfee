import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { listenApp } from '../lib/bridge.js';

// Calls the latest `handler` with each payload of the app event `name` for
// as long as the component is shown. Subscribing and the first poll happen
// as the component is put in, not after the next paint, so nothing the app
// says in between is missed.
export function useAppEvent(name, handler) {
  const latest = useRef(handler);
  latest.current = handler;
  useLayoutEffect(() => listenApp(name, (payload) => latest.current(payload)), [name]);
}

// Runs the latest `task` at once and then every `ms` milliseconds for as long
// as the component is shown.
export function usePoll(task, ms) {
  const latest = useRef(task);
  latest.current = task;
  useLayoutEffect(() => {
    latest.current();
    const timer = setInterval(() => latest.current(), ms);
    return () => clearInterval(timer);
  }, [ms]);
}

// Whether the component is still shown, for answers that come late.
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => () => { alive.current = false; }, []);
  return alive;
}
