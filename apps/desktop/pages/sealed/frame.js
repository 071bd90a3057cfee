// The frame shell: one sealed piece. The parent hands it the piece's page
// once; the piece may answer through `ombrel.answer`.
import { WEBRTC, listen, loaded, parse, place, remove, runAll, send, sealed } from './common.js';

if (sealed()) {
  let taken = false;
  listen((m) => {
    if (taken || m.ombrel !== 'piece' || typeof m.html !== 'string') return;
    taken = true;
    const doc = parse(m.html);
    const scripts = [...doc.querySelectorAll('script')].map((s) => {
      s.remove();
      return s.text;
    });
    place(doc);
    remove(WEBRTC);
    Object.defineProperty(window, 'ombrel', {
      value: Object.freeze({
        answer(value) {
          send({ ombrel: 'answer', answer: JSON.stringify(value === undefined ? null : value) });
        },
      }),
      writable: false,
      configurable: false,
    });
    runAll(scripts);
    loaded();
  }, false);
}
