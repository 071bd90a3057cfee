// The site shell: one page of an agent's small web site, with the site's
// files handed in by the parent. What a sealed frame lacks (storage, a
// cookie, fetching its own files, loading its own images and styles) is
// given back from those files; anything else stays out of reach.
//
// A prepared module is the body of a function with the parameters
// `__import(ref)` (the exports of another module, run once), `__export` (its
// own export object) and `__dynamicImport(ref)` (the same as a promise).
import { WEBRTC, classic, listen, loaded, parse, place, remove, removeMidi, run, send, sealed } from './common.js';

const SVG = 'http://www.w3.org/2000/svg';
const XLINK = 'http://www.w3.org/1999/xlink';
const ID = /^[A-Za-z][\w-]{0,40}$/;
const WINDOW_EVENTS = new Set(['onload', 'onresize', 'onscroll', 'onhashchange', 'onpopstate',
  'onmessage', 'onfocus', 'onblur']);

const files = new Map();    // path -> { mime, data, text }
const modules = new Map();  // path, or page path "#" n -> prepared code
let at = '';

const key = (p) => String(p).replace(/^\/+/, '');

// The site file a reference from the page at `from` names, or null.
export function lookup(ref, from = at) {
  if (typeof ref !== 'string') return null;
  let r = ref.trim();
  if (r === '' || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(r) || r.startsWith('//') || r[0] === '#' || r[0] === '?') return null;
  r = r.replace(/[?#][\s\S]*$/, '');
  try {
    r = decodeURIComponent(r);
  } catch { /* kept as written */ }
  const parts = r.startsWith('/') ? [] : from.split('/').slice(0, -1);
  for (const seg of r.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') parts.pop();
    else parts.push(seg);
  }
  const path = parts.join('/').normalize('NFC');
  const tries = path === '' ? ['index.html'] : [path, `${path}.html`, `${path}/index.html`];
  return tries.find((t) => files.has(t)) ?? null;
}

function bytesOf(file) {
  const data = String(file.data ?? '');
  const comma = data.indexOf(',');
  const body = data.slice(comma + 1);
  if (/;base64$/i.test(data.slice(0, comma))) {
    const bin = atob(body);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  return new TextEncoder().encode(decodeURIComponent(body));
}

function textOf(path) {
  const file = files.get(path);
  if (typeof file.text === 'string') return file.text;
  return new TextDecoder().decode(bytesOf(file));
}

const dataOf = (path) => files.get(path).data;

// CSS with the site's imports inlined and its url()s made data URLs.
function css(text, from, reading = new Set([from])) {
  const held = [];
  let out = text.replace(/@import\s+(?:url\(\s*(['"]?)([^'")]*)\1\s*\)|(['"])([^'"]*)\3)([^;]*);?/g,
    (whole, q1, u1, q2, u2, media) => {
      const path = lookup(u1 ?? u2, from);
      if (!path) return whole;
      if (reading.has(path)) return '';
      reading.add(path);
      let inner = css(textOf(path), path, reading);
      reading.delete(path);
      if (media.trim()) inner = `@media ${media.trim()}{${inner}}`;
      held.push(inner);
      return `\u0000${held.length - 1}\u0000`;
    });
  out = out.replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/g, (whole, q, ref) => {
    if (ref.startsWith('data:')) return whole;
    const path = lookup(ref, from);
    return path ? `url("${dataOf(path)}")` : whole;
  });
  return out.replace(/\u0000(\d+)\u0000/g, (_, n) => held[Number(n)]);
}

// The page's script scope: handlers and javascript: links compile in it.
let compile = (code) => run(code);

function handler(code) {
  try {
    return compile(`(function (event) {\n${code}\n})`);
  } catch (e) {
    setTimeout(() => { throw e; });
    return null;
  }
}

function bind(el, name) {
  const fn = handler(el.getAttribute(name));
  el.removeAttribute(name);
  if (!fn) return;
  if (el.localName === 'body' && WINDOW_EVENTS.has(name)) window[name] = fn;
  else el[name] = fn;
}

function handlers(el) {
  for (const name of el.getAttributeNames()) if (name.startsWith('on')) bind(el, name);
}

function srcset(value) {
  if (value.includes('data:')) return value;
  return value.split(',').map((entry) => {
    const [ref, ...rest] = entry.trim().split(/\s+/);
    const path = lookup(ref);
    return [path ? dataOf(path) : ref, ...rest].join(' ');
  }).join(', ');
}

const mendedStyles = new WeakSet();

// Makes one element use the site's files; handlers too unless they wait.
function mend(el, withHandlers) {
  const name = el.localName;
  if (name === 'link' && /(^|\s)stylesheet(\s|$)/i.test(el.getAttribute('rel') ?? '')) {
    const path = lookup(el.getAttribute('href'));
    if (path) {
      const style = el.ownerDocument.createElement('style');
      const media = el.getAttribute('media');
      if (media) style.setAttribute('media', media);
      style.textContent = css(textOf(path), path);
      mendedStyles.add(style);
      el.replaceWith(style);
      return;
    }
  }
  if (name === 'style' && !mendedStyles.has(el)) {
    mendedStyles.add(el);
    const fixed = css(el.textContent, at);
    if (fixed !== el.textContent) el.textContent = fixed;
  }
  for (const attr of ['src', 'poster']) {
    const v = el.getAttribute(attr);
    if (v === null || v.startsWith('data:')) continue;
    const path = lookup(v);
    if (path) el.setAttribute(attr, dataOf(path));
  }
  const set = el.getAttribute('srcset');
  if (set !== null) {
    const fixed = srcset(set);
    if (fixed !== set) el.setAttribute('srcset', fixed);
  }
  if (el.namespaceURI === SVG && name === 'image') {
    for (const [ns, attr] of [[null, 'href'], [XLINK, 'href']]) {
      const v = el.getAttributeNS(ns, attr);
      const path = v && !v.startsWith('data:') ? lookup(v) : null;
      if (path) el.setAttributeNS(ns, ns ? 'xlink:href' : 'href', dataOf(path));
    }
  }
  const style = el.getAttribute('style');
  if (style !== null && /url\(/i.test(style)) {
    const fixed = css(style, at);
    if (fixed !== style) el.setAttribute('style', fixed);
  }
  if ((name === 'a' || name === 'area') && el.hasAttribute('target')) el.removeAttribute('target');
  if (withHandlers) handlers(el);
}

function mendAll(root, withHandlers) {
  if (root.nodeType !== 1) return;
  const all = [root, ...root.querySelectorAll('*')];
  for (const el of all) if (el.isConnected || el.ownerDocument !== document) mend(el, withHandlers);
}

// Modules: each runs once, on first import.
const done = new Map();  // path -> exports
function missing(ref) {
  return new Error(`This page asks for ${ref}, which is not one of its files.`);
}

function load(name, code, from) {
  if (done.has(name)) return done.get(name);
  const exports = {};
  done.set(name, exports);
  const importer = (ref) => {
    const path = lookup(ref, from);
    if (path === null) throw missing(ref);
    if (modules.has(path)) return load(path, modules.get(path), path);
    if (/\.json$/i.test(path) || /json/i.test(files.get(path).mime ?? '')) return { default: JSON.parse(textOf(path)) };
    throw missing(ref);
  };
  const dynamic = (ref) => new Promise((resolve) => resolve(importer(ref)));
  const fn = run(`(function (__import, __export, __dynamicImport) {\n${code}\n})`);
  fn.call(undefined, importer, exports, dynamic);
  return exports;
}

function runModule(name, code, from) {
  try {
    load(name, code, from);
  } catch (e) {
    setTimeout(() => { throw e; });
  }
}

const ran = new WeakSet();

// The classic scripts as one text, so that one sees another's let and
// const; the scope is kept for the handlers.
function runClassic(texts) {
  const hook = `__ombrelScope${Math.random().toString(36).slice(2)}`;
  let scoped = false;
  window[hook] = (fn) => {
    scoped = true;
    compile = fn;
  };
  const text = `${hook}(function () { return eval(arguments[0]); });\n`
    + texts.map((t, n) => `//# ombrel script ${n}\n${t}\n;`).join('\n');
  try {
    run(text);
  } catch (e) {
    if (scoped) setTimeout(() => { throw e; });
    else {
      compile = (code) => run(code);
      for (const t of texts) {
        try {
          run(t);
        } catch (err) {
          setTimeout(() => { throw err; });
        }
      }
    }
  } finally {
    delete window[hook];
  }
}

// A script element the page adds later runs once, as the browser would.
function later(script) {
  if (ran.has(script)) return;
  ran.add(script);
  const src = script.getAttribute('src');
  const type = (script.getAttribute('type') ?? '').trim().toLowerCase();
  if (type !== 'module' && !classic(script)) return;
  const path = src === null ? null : lookup(src);
  if (src !== null && path === null) return;
  try {
    if (type === 'module') {
      if (path !== null && modules.has(path)) runModule(path, modules.get(path), path);
    } else {
      run(path === null ? script.text : textOf(path));
    }
  } catch (e) {
    setTimeout(() => { throw e; });
  }
  if (src !== null) script.dispatchEvent(new Event('load'));
}

function standIns() {
  const storage = () => {
    const items = new Map();
    return Object.freeze({
      getItem: (k) => (items.has(String(k)) ? items.get(String(k)) : null),
      setItem: (k, v) => { items.set(String(k), String(v)); },
      removeItem: (k) => { items.delete(String(k)); },
      clear: () => { items.clear(); },
      key: (n) => [...items.keys()][n] ?? null,
      get length() { return items.size; },
    });
  };
  for (const name of ['localStorage', 'sessionStorage']) {
    Object.defineProperty(window, name, { value: storage(), configurable: true, enumerable: true });
  }
  let cookie = '';
  Object.defineProperty(document, 'cookie', {
    get: () => cookie,
    set: (v) => { cookie = String(v).split(';')[0]; },
    configurable: true,
  });
  const realFetch = window.fetch;
  window.fetch = function fetch(input, init) {
    let path = null;
    if (typeof input === 'string') path = lookup(input);
    else if (input instanceof URL || input instanceof Request) {
      const url = new URL(input instanceof URL ? input.href : input.url);
      if (url.origin === location.origin) path = lookup(url.pathname.slice(1));
    }
    if (path === null) return realFetch.call(window, input, init);
    const file = files.get(path);
    return Promise.resolve(new Response(bytesOf(file), { status: 200, headers: { 'Content-Type': file.mime ?? '' } }));
  };
  const setter = (proto, prop) => {
    const d = Object.getOwnPropertyDescriptor(proto, prop);
    if (!d?.set) return;
    Object.defineProperty(proto, prop, {
      ...d,
      set(v) {
        const path = typeof v === 'string' && !v.startsWith('data:') ? lookup(v) : null;
        d.set.call(this, path ? dataOf(path) : v);
      },
    });
  };
  setter(HTMLImageElement.prototype, 'src');
  setter(HTMLMediaElement.prototype, 'src');
  setter(HTMLSourceElement.prototype, 'src');
}

function go(path, hash) {
  send({ ombrel: 'go', to: path, hash });
}

const pageOf = (path) => (path !== null && /\.html?$/i.test(path) ? path : null);

function links() {
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented) return;
    const target = e.target instanceof Element ? e.target : null;
    const button = target?.closest('button, input');
    if (button?.form && (button.type === 'submit' || button.type === 'image')) {
      e.preventDefault();
      const form = button.form;
      if (!form.noValidate && !button.formNoValidate && !form.reportValidity()) return;
      form.dispatchEvent(new SubmitEvent('submit', { bubbles: true, cancelable: true, submitter: button }));
      return;
    }
    const link = target?.closest('a[href], area[href], a[*|href]');
    if (!link) return;
    const href = (link.getAttribute('href') ?? link.getAttributeNS(XLINK, 'href') ?? '').trim();
    if (href.startsWith('#')) return;
    e.preventDefault();
    if (/^javascript:/i.test(href)) {
      let code = href.slice(href.indexOf(':') + 1);
      try { code = decodeURIComponent(code); } catch { /* as written */ }
      try { compile(code); } catch (err) { setTimeout(() => { throw err; }); }
      return;
    }
    const path = pageOf(lookup(href));
    if (path) go(path, href.includes('#') ? href.slice(href.indexOf('#') + 1) : '');
  });
  // The page sending itself elsewhere within its origin.
  if (window.navigation?.addEventListener) {
    window.navigation.addEventListener('navigate', (e) => {
      if (e.hashChange || e.downloadRequest) return;
      const url = new URL(e.destination.url);
      if (url.origin !== location.origin) return;
      e.preventDefault();
      const path = pageOf(lookup(url.pathname.slice(1)));
      if (path) go(path, url.hash.slice(1));
    });
  }
  window.addEventListener('keydown', (e) => {
    if (e.isTrusted && e.key === 'Escape') send({ ombrel: 'leave' });
  }, true);
}

function watch() {
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes') {
        if (!r.target.isConnected) continue;
        if (r.attributeName === 'onclick') {
          if (r.target.hasAttribute('onclick')) bind(r.target, 'onclick');
        } else mend(r.target, false);
        continue;
      }
      for (const node of r.addedNodes) {
        if (node.nodeType !== 1 || !node.isConnected) continue;
        mendAll(node, true);
        const scripts = node.localName === 'script' ? [node] : [...node.querySelectorAll('script')];
        for (const s of scripts) later(s);
      }
    }
  }).observe(document, {
    subtree: true, childList: true, attributes: true,
    attributeFilter: ['src', 'srcset', 'poster', 'style', 'href', 'onclick'],
  });
}

function describe(el) {
  const steps = [];
  for (let e = el; e && steps.length < 5; e = e.parentElement) {
    if (e.id && ID.test(e.id)) {
      steps.unshift(`#${e.id}`);
      break;
    }
    let step = e.localName;
    const parent = e.parentElement;
    if (parent) {
      const same = [...parent.children].filter((c) => c.localName === e.localName);
      if (same.length > 1) step += `:nth-of-type(${same.indexOf(e) + 1})`;
    }
    steps.unshift(step);
    if (e === document.body) break;
  }
  const said = el.getAttribute('alt') || el.getAttribute('aria-label') || el.innerText || el.textContent || '';
  const r = el.getBoundingClientRect();
  return {
    id: null,
    sel: steps.join(' > '),
    text: said.replace(/\s+/g, ' ').trim().slice(0, 80),
    box: [r.x, r.y, r.width, r.height],
  };
}

function scroll(x, y, dx, dy) {
  const across = Math.abs(dx) > Math.abs(dy);
  const d = across ? dx : dy;
  for (let el = document.elementFromPoint(x, y); el; el = el.parentElement) {
    if (el === document.documentElement || el === document.body) break;
    const style = getComputedStyle(el);
    const overflow = across ? style.overflowX : style.overflowY;
    if (overflow !== 'auto' && overflow !== 'scroll') continue;
    const pos = across ? el.scrollLeft : el.scrollTop;
    const room = across ? el.scrollWidth - el.clientWidth : el.scrollHeight - el.clientHeight;
    if (room > 0 && (d > 0 ? pos < room - 0.5 : d < 0 ? pos > 0.5 : true)) {
      el.scrollBy(dx, dy);
      return;
    }
  }
  window.scrollBy(dx, dy);
}

function show(message) {
  for (const [path, file] of Object.entries(message.files)) {
    if (file && typeof file === 'object') files.set(key(path).normalize('NFC'), file);
  }
  if (message.modules && typeof message.modules === 'object') {
    for (const [name, code] of Object.entries(message.modules)) {
      if (typeof code === 'string') modules.set(key(name), code);
    }
  }
  at = key(message.at);
  const doc = parse(files.has(at) ? textOf(at) : '');
  const first = [];  // classic scripts in order
  const deferred = [];
  const mods = [];
  let inline = 0;
  for (const s of [...doc.querySelectorAll('script')]) {
    const type = (s.getAttribute('type') ?? '').trim().toLowerCase();
    const src = s.getAttribute('src');
    if (type === 'module') {
      s.remove();
      if (src === null) {
        const name = `${at}#${inline++}`;
        if (modules.has(name)) mods.push([name, modules.get(name), at]);
      } else {
        const path = lookup(src);
        if (path !== null && modules.has(path)) mods.push([path, modules.get(path), path]);
      }
      continue;
    }
    if (!classic(s)) continue;  // data stays in the document
    s.remove();
    if (src === null) first.push(s.text);
    else {
      const path = lookup(src);
      if (path === null) continue;
      (s.hasAttribute('defer') ? deferred : first).push(textOf(path));
    }
  }
  for (const el of doc.querySelectorAll('base, meta[http-equiv]')) el.remove();
  mendAll(doc.documentElement, false);
  place(doc);
  remove(WEBRTC);
  removeMidi();
  standIns();
  links();
  watch();
  runClassic([...first, ...deferred]);
  for (const [name, code, from] of mods) runModule(name, code, from);
  for (const el of [...document.querySelectorAll('*')]) handlers(el);
  loaded();
  const hash = typeof message.hash === 'string' ? message.hash.replace(/^#/, '') : '';
  if (hash) {
    let id = hash;
    try { id = decodeURIComponent(hash); } catch { /* as written */ }
    (document.getElementById(id) ?? document.getElementsByName(id)[0])?.scrollIntoView();
  }
  send({ ombrel: 'ready' });
}

if (sealed()) {
  let shown = false;
  listen((m) => {
    if (m.ombrel === 'site') {
      if (shown || typeof m.at !== 'string' || !m.files || typeof m.files !== 'object') return;
      shown = true;
      show(m);
    } else if (!shown) {
      /* nothing to point at yet */
    } else if (m.ombrel === 'point') {
      const el = document.elementFromPoint(Number(m.x) || 0, Number(m.y) || 0);
      if (el) send({ ombrel: 'spot', ...describe(el), id: m.id });
    } else if (m.ombrel === 'scroll') {
      scroll(Number(m.x) || 0, Number(m.y) || 0, Number(m.dx) || 0, Number(m.dy) || 0);
    }
  }, true);
}
