// The board shell: a whiteboard sheet of inert pieces, or one piece alone
// with its scripts. The first message decides which for good.
import {
  SOUND, WEBRTC, classic, listen, loaded, num, parse, place, remove, removeMidi, runAll, send,
  sealed, silence,
} from './common.js';

const BASE = ':where(html){display:block;height:100%}'
  + ':where(body){display:block;margin:8px;min-height:calc(100% - 16px)}';
// Every animation runs for 1 ms to its end; transitions are off.
const STILL = '*,*::before,*::after{animation-duration:1ms!important;animation-delay:0s!important;'
  + 'animation-iteration-count:1!important;animation-fill-mode:both!important;transition:none!important}';
// For pictures: every animation stands at its end.
const ENDED = '*,*::before,*::after{animation-duration:1ms!important;animation-delay:-1ms!important;'
  + 'animation-iteration-count:1!important;animation-fill-mode:both!important;'
  + 'animation-play-state:paused!important;transition:none!important}';
const STRIPPED = 'script,iframe,frame,object,embed,portal,fencedframe,base,meta,link';
const WORDLESS = new Set(['script', 'style', 'noscript', 'template', 'textarea', 'title', 'iframe',
  'frame', 'object', 'embed', 'select', 'xmp', 'noembed', 'noframes', 'plaintext']);
const PICTURES_FROM = 16;
const MAX_WORDS = 2000;

function unsound() {
  remove(WEBRTC);
  remove(SOUND);
  removeMidi();
  silence();
}

// The runs of words under a body: text nodes holding something other than
// blanks, outside elements whose text is not shown as words.
function runsOf(body) {
  const runs = [];
  if (!body) return runs;
  const walk = body.ownerDocument.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!/[^ \t\n\r\f]/.test(n.data)) continue;
    let inside = false;
    for (let e = n.parentElement; e && e !== body; e = e.parentElement) {
      if (WORDLESS.has(e.localName)) { inside = true; break; }
    }
    if (!inside) runs.push(n);
  }
  return runs;
}

function visible(el) {
  if (el.checkVisibility) return el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
  const style = getComputedStyle(el);
  if (style.visibility !== 'visible') return false;
  for (let e = el; e; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (s.display === 'none' || s.opacity === '0') return false;
  }
  return true;
}

function dropPropertyRules(root) {
  for (const sheet of root.styleSheets ?? []) {
    let rules;
    try { rules = sheet.cssRules; } catch { continue; }
    for (let i = rules.length - 1; i >= 0; i--) {
      if (rules[i].cssText.startsWith('@property')) sheet.deleteRule(i);
    }
  }
}

const BACKGROUND = ['background-color', 'background-image', 'background-position', 'background-size',
  'background-repeat', 'background-attachment', 'background-origin', 'background-clip'];

function sheet(first) {
  const still = first.still === true;
  unsound();
  document.body.replaceChildren();
  const style = document.createElement('style');
  style.textContent = 'html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden;background:transparent}';
  document.head.append(style);

  const pieces = new Map();
  let zooming = false;

  function fill(p, html) {
    const doc = parse(html);
    p.runs = runsOf(doc.body);
    for (const el of doc.querySelectorAll(STRIPPED)) el.remove();
    for (const s of doc.querySelectorAll('style')) {
      s.textContent = s.textContent.replace(/html:root/g, ':root').replace(/:root/g, 'html:not(._)');
    }
    const root = document.adoptNode(doc.documentElement);
    const base = document.createElement('style');
    base.textContent = BASE + (still ? STILL : '');
    p.shadow.replaceChildren(base, root);
    p.root = root;
    dropPropertyRules(p.shadow);
    if (still) for (const svg of root.querySelectorAll('svg')) svg.pauseAnimations?.();
    const body = root.querySelector('body');
    const own = getComputedStyle(root);
    if (body && own.backgroundColor === 'rgba(0, 0, 0, 0)' && own.backgroundImage === 'none') {
      const b = getComputedStyle(body);
      if (b.backgroundColor !== 'rgba(0, 0, 0, 0)' || b.backgroundImage !== 'none') {
        for (const name of BACKGROUND) root.style.setProperty(name, b.getPropertyValue(name));
        body.style.setProperty('background', 'none');
      }
    }
  }

  function dropPicture(p) {
    p.picture?.remove();
    p.picture = null;
    p.tried = false;
    p.host.style.visibility = '';
  }

  function put(list) {
    if (!Array.isArray(list)) return;
    for (const d of list) {
      if (!d || typeof d !== 'object' || typeof d.id !== 'string') continue;
      let p = pieces.get(d.id);
      const html = typeof d.html === 'string' ? d.html : null;
      if (!p) {
        if (html === null) continue;
        const box = document.createElement('div');
        box.inert = true;
        box.style.cssText = 'position:absolute;contain:strict;overflow:hidden;isolation:isolate;'
          + 'border-radius:12px;background:Canvas';
        const host = document.createElement('div');
        host.style.cssText = 'position:absolute;inset:0';
        box.append(host);
        p = { id: d.id, box, host, shadow: host.attachShadow({ mode: 'closed' }), w: 0, h: 0 };
        pieces.set(d.id, p);
        document.body.append(box);
      }
      const w = num(d.w);
      const h = num(d.h);
      const turn = num(d.turn);
      const resized = w !== p.w || h !== p.h;
      Object.assign(p, { x: num(d.x), y: num(d.y), w, h, turn });
      const s = p.box.style;
      s.left = `${p.x}px`;
      s.top = `${p.y}px`;
      s.width = `${w}px`;
      s.height = `${h}px`;
      s.zIndex = String(Math.round(num(d.z)));
      s.transform = turn !== 0 ? `rotate(${turn}deg)` : '';
      if (resized || html !== null) dropPicture(p);
      if (html !== null) fill(p, html);
    }
    pictures();
  }

  function where(id) {
    const p = pieces.get(id);
    if (!p || zooming) return;
    const turned = p.box.style.transform;
    p.box.style.transform = '';
    const corner = p.box.getBoundingClientRect();
    const at = [];
    const range = document.createRange();
    for (let n = 0; n < p.runs.length && at.length < MAX_WORDS; n++) {
      const run = p.runs[n];
      const el = run.parentElement;
      if (!el || !el.isConnected || !visible(el)) continue;
      range.selectNodeContents(run);
      const r = range.getBoundingClientRect();
      const x0 = Math.max(0, r.left - corner.left);
      const y0 = Math.max(0, r.top - corner.top);
      const x1 = Math.min(p.w, r.right - corner.left);
      const y1 = Math.min(p.h, r.bottom - corner.top);
      if (x1 - x0 >= 1 && y1 - y0 >= 1) at.push([n, x0, y0, x1 - x0, y1 - y0].map((v) => Math.round(v * 10) / 10));
    }
    p.box.style.transform = turned;
    send({ ombrel: 'words', id, runs: p.runs.length, at });
  }

  function show() {
    for (const p of pieces.values()) {
      const pictured = zooming && p.picture;
      if (p.picture) p.picture.style.display = pictured ? 'block' : 'none';
      p.host.style.visibility = pictured ? 'hidden' : '';
    }
  }

  // One picture after another, until every piece was tried.
  let making = false;
  async function pictures() {
    if (making || still || pieces.size < PICTURES_FROM) return;
    making = true;
    try {
      for (;;) {
        if (pieces.size < PICTURES_FROM) break;
        const next = [...pieces.values()].find((p) => !p.tried && p.root && p.w > 0 && p.h > 0);
        if (!next) break;
        next.tried = true;
        try {
          await picture(next);
        } catch { /* the piece stays live */ }
      }
    } finally {
      making = false;
    }
  }

  async function picture(p) {
    let area = 0;
    for (const q of pieces.values()) area += q.w * q.h;
    const scale = Math.min(devicePixelRatio || 1, Math.sqrt(24e6 / Math.max(area, 1)), 4096 / p.w, 4096 / p.h);
    const { w, h, root } = p;
    const markup = new XMLSerializer().serializeToString(root);
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}">`
      + `<foreignObject x="0" y="0" width="${w}" height="${h}">`
      + `<div xmlns="http://www.w3.org/1999/xhtml" style="width:${w}px;height:${h}px;overflow:hidden">`
      + `<style>${BASE}${ENDED}</style>${markup}</div></foreignObject></svg>`;
    const img = new Image();
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
    await img.decode();
    if (pieces.get(p.id) !== p || p.root !== root || p.w !== w || p.h !== h) return;
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(w * scale));
    canvas.height = Math.max(1, Math.round(h * scale));
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.drawImage(img, 0, 0, canvas.width, canvas.height);
    canvas.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;display:none';
    p.picture = canvas;
    p.box.append(canvas);
    show();
  }

  put(first.pieces);
  return (m) => {
    if (m.ombrel === 'put') put(m.pieces);
    else if (m.ombrel === 'cut' && Array.isArray(m.ids)) {
      for (const id of m.ids) {
        const p = pieces.get(id);
        if (!p) continue;
        p.box.remove();
        pieces.delete(id);
      }
    } else if (m.ombrel === 'where' && typeof m.id === 'string') where(m.id);
    else if (m.ombrel === 'zooming') {
      zooming = m.on === true;
      show();
    }
  };
}

// Can anything under the pointer still scroll the way the wheel turns?
function scrollsThatWay(target, e) {
  const across = e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY);
  const d = across ? (e.deltaX || e.deltaY) : e.deltaY;
  if (d === 0) return false;
  const room = (pos, size, view) => (d > 0 ? pos + view < size - 0.5 : pos > 0.5);
  const page = document.scrollingElement ?? document.documentElement;
  for (let el = target instanceof Element ? target : target?.parentElement; el; el = el.parentElement) {
    const style = getComputedStyle(el);
    const overflow = across ? style.overflowX : style.overflowY;
    if (el === page || el === document.body) {
      if (el !== page) continue;
      const rootStyle = getComputedStyle(document.documentElement);
      const rootOverflow = across ? rootStyle.overflowX : rootStyle.overflowY;
      const bodyStyle = document.body ? getComputedStyle(document.body) : null;
      const bodyOverflow = bodyStyle ? (across ? bodyStyle.overflowX : bodyStyle.overflowY) : 'visible';
      const shut = (o) => o === 'hidden' || o === 'clip';
      if (shut(rootOverflow) || (rootOverflow === 'visible' && shut(bodyOverflow))) return false;
      return across
        ? room(scrollX, page.scrollWidth, innerWidth)
        : room(scrollY, page.scrollHeight, innerHeight);
    }
    if (overflow !== 'auto' && overflow !== 'scroll') continue;
    const can = across
      ? room(el.scrollLeft, el.scrollWidth, el.clientWidth)
      : room(el.scrollTop, el.scrollHeight, el.clientHeight);
    if (can) return true;
  }
  return false;
}

function solo(html) {
  window.addEventListener('wheel', (e) => {
    if (!e.ctrlKey && scrollsThatWay(e.target, e)) return;
    e.preventDefault();
    send({
      ombrel: 'wheel', x: e.clientX, y: e.clientY, dx: e.deltaX, dy: e.deltaY,
      mode: e.deltaMode, ctrl: e.ctrlKey, shift: e.shiftKey,
    });
  }, { capture: true, passive: false });
  // WebKit's pinch gestures go out as a Ctrl wheel.
  let scale = 1;
  window.addEventListener('gesturestart', (e) => {
    e.preventDefault();
    scale = e.scale || 1;
  }, true);
  window.addEventListener('gesturechange', (e) => {
    e.preventDefault();
    const step = e.scale / scale;
    scale = e.scale;
    if (step > 0) {
      send({ ombrel: 'wheel', x: e.clientX, y: e.clientY, dx: 0, dy: -100 * Math.log(step), mode: 0, ctrl: true, shift: false });
    }
  }, true);
  window.addEventListener('keydown', (e) => {
    if (e.isTrusted && e.key === 'Escape') send({ ombrel: 'leave' });
  }, true);

  const doc = parse(html);
  const scripts = [];
  for (const s of doc.querySelectorAll('script')) {
    if (!classic(s)) continue;
    scripts.push(s.text);
    s.remove();
  }
  place(doc);
  unsound();
  runAll(scripts);
  loaded();
  send({ ombrel: 'ready' });
}

if (sealed()) {
  let mode = null;  // 'sheet' or 'solo', for good
  let take = null;
  listen((m) => {
    if (mode === 'solo') return;
    if (mode === null) {
      if (m.ombrel === 'sheet' && Array.isArray(m.pieces)) {
        mode = 'sheet';
        take = sheet(m);
      } else if (m.ombrel === 'solo' && typeof m.html === 'string') {
        mode = 'solo';
        solo(m.html);
      }
      return;
    }
    take(m);
  }, true);
}
