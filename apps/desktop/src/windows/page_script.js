// The page script, run in the top frame of every page of the app's windows
// after the app facts. In a page that may talk to the app it draws a title
// bar unless the page says it draws its own ("data-app-bar" = "ready" on the
// document element), and it replaces a page that is not an Ombrel page (a
// proxy's error page while the server restarts) by a reach screen that asks
// the server again until its page answers, then reloads.
(() => {
  if (window !== window.top) return;
  const facts = window.__OMBREL_APP__;
  const fw = window.__FRAMEWORK__;
  if (!facts || !fw) return;
  const label = (fw.metadata && fw.metadata.currentWindow && fw.metadata.currentWindow.label) || 'main';
  const call = (cmd, args) => fw.invoke(cmd, args);
  const quietly = (cmd, args) => { call(cmd, args).catch(() => {}); };

  const GRACE = 250;
  const WAIT = facts.waitMs;
  const HEIGHT = label === 'main' ? 48 : 36;
  const ASKS = [2000, 3000, 5000, 8000];
  const REMOVE_AFTER = 120000;
  const REFRESH = 5000;
  const DRAG = 'data-drag-region';
  const BAR = 'ombrel-app-bar';
  const REACH = 'ombrel-app-reach';
  // Read when needed: a script that runs at document start comes before
  // the document element.
  const root = () => document.documentElement;

  const el = (tag, style, text) => {
    const e = document.createElement(tag);
    if (style) e.style.cssText = style;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  // ---- The title bar ----
  let padding = null;
  const ready = () => root().getAttribute('data-app-bar') === 'ready';
  const drawBar = () => {
    if (document.getElementById(BAR) || !document.body) return;
    const title = document.title.trim();
    const text = title && title !== facts.app ? `${facts.app}: ${title}` : facts.app;
    const bar = el('div',
      `position:fixed;top:0;left:0;right:0;height:${HEIGHT}px;z-index:2147483647;display:flex;` +
      `align-items:center;box-sizing:border-box;padding-left:${facts.bar.inset + 12}px;` +
      'background:Canvas;color:CanvasText;border-bottom:1px solid rgba(128,128,128,0.3);' +
      'font:13px system-ui,sans-serif;user-select:none;-webkit-user-select:none;');
    bar.id = BAR;
    bar.setAttribute('role', 'banner');
    const name = el('div', 'font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;', text);
    const spacer = el('div', 'flex:1;min-width:48px;align-self:stretch;');
    for (const e of [bar, name, spacer]) e.setAttribute(DRAG, '');
    bar.append(name, spacer);
    padding = document.body.style.paddingTop;
    document.body.style.paddingTop = `${HEIGHT}px`;
    document.body.appendChild(bar);
  };
  const removeBar = () => {
    const bar = document.getElementById(BAR);
    if (!bar) return;
    bar.remove();
    if (document.body) document.body.style.paddingTop = padding || '';
  };
  const startBar = () => {
    new MutationObserver(() => {
      if (ready()) removeBar();
      else setTimeout(() => { if (!ready()) drawBar(); }, GRACE);
    }).observe(root(), { attributes: true, attributeFilter: ['data-app-bar'] });
    setTimeout(() => { if (!ready()) drawBar(); }, WAIT);
  };

  // ---- The reach screen ----
  const at = () => ` (at ${location.pathname})`;
  let reloaded = false;
  const reload = () => {
    if (reloaded) return;
    reloaded = true;
    location.reload();
  };
  const answersAsOmbrel = async () => {
    try {
      const r = await fetch(location.href, { cache: 'no-store', credentials: 'same-origin', headers: { Accept: 'text/html' } });
      if (r.status < 200 || r.status > 299) return false;
      return /\bid=["']?root\b/.test(await r.text());
    } catch {
      return false;
    }
  };
  const bare = (origin) => origin.replace(/^https?:\/\//, '');

  const drawReach = () => {
    if (document.getElementById(REACH) || !document.body) return;
    root().style.colorScheme = 'light dark';
    const layer = el('div',
      'position:fixed;inset:0;z-index:2147483646;display:flex;flex-direction:column;align-items:center;' +
      `justify-content:center;gap:12px;box-sizing:border-box;padding:${HEIGHT}px 24px 24px;` +
      'background:Canvas;color:CanvasText;font:15px/1.5 system-ui,sans-serif;text-align:center;');
    layer.id = REACH;
    layer.setAttribute('role', 'alert');
    const retry = el('button', '', 'Retry');
    retry.addEventListener('click', reload);
    const offers = el('div', 'display:flex;flex-direction:column;gap:8px;');
    layer.append(
      el('div', 'font-size:18px;font-weight:600;', "Can't reach your Ombrel server"),
      el('div', 'opacity:0.7;', 'Trying again…'),
      retry, offers);
    document.body.appendChild(layer);
    guardMenu(layer);

    const shownAt = Date.now();
    let servers = [];
    let removing = false;
    const refresh = () => {
      if (removing || !document.getElementById(REACH)) return;
      if (!offers.firstChild)
        for (const s of servers) {
          if (!s || s.origin === location.origin) continue;
          const b = el('button', '', `Open ${s.name || bare(String(s.origin))}`);
          b.addEventListener('click', () => quietly('open_ombrel', { origin: s.origin }));
          offers.appendChild(b);
        }
      if (Date.now() - shownAt >= REMOVE_AFTER) {
        removing = true;
        const b = el('button', '', 'Remove this Ombrel…');
        b.addEventListener('click', () => quietly('manage_ombrels'));
        offers.appendChild(b);
        return;
      }
      setTimeout(refresh, REFRESH);
    };
    call('ombrels').then((list) => { servers = Array.isArray(list) ? list : []; }, () => {}).then(refresh);
  };

  const startReach = () => {
    if (document.getElementById('root')) return;
    drawReach();
    quietly('log_page_error', { text: "the server answered with a page that is not Ombrel's (it may be restarting): the window asks again until it answers" + at() });
    let asks = 0;
    const ask = async () => {
      asks += 1;
      if (await answersAsOmbrel()) {
        quietly('log_page_error', { text: `the server answers again after ${asks} ask(s): loading the page${at()}` });
        reload();
        return;
      }
      if (!reloaded) setTimeout(ask, ASKS[Math.min(asks, ASKS.length - 1)]);
    };
    setTimeout(ask, ASKS[0]);
  };

  // ---- The context menu over the reach screen ----
  // The browser's menu stays where it helps (editable fields, media, a
  // selection pressed on) and is kept away elsewhere.
  const onSelection = (x, y) => {
    const sel = window.getSelection();
    if (!sel || sel.isCollapsed || !sel.toString().trim()) return false;
    for (let i = 0; i < sel.rangeCount; i++)
      for (const r of sel.getRangeAt(i).getClientRects())
        if (x >= r.left - 1 && x <= r.right + 1 && y >= r.top - 1 && y <= r.bottom + 1) return true;
    return false;
  };
  const PLAIN_INPUTS = ['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image'];
  const editable = (t) => {
    for (let e = t; e && e.nodeType === 1; e = e.parentElement) {
      const tag = e.tagName;
      if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
      if (tag === 'INPUT') return !PLAIN_INPUTS.includes((e.getAttribute('type') || 'text').toLowerCase());
      const ce = e.getAttribute('contenteditable');
      if (ce !== null && ce !== 'false') return true;
    }
    return false;
  };
  const media = (t) => t instanceof Element && !!t.closest('img,video,audio,[data-browser-menu]');
  const guardMenu = () => {
    let press = { on: false, text: '' };
    document.addEventListener('pointerdown', (e) => {
      press = { on: onSelection(e.clientX, e.clientY), text: String(window.getSelection() || '') };
    }, true);
    document.addEventListener('contextmenu', (e) => {
      if (e.defaultPrevented || !document.getElementById(REACH)) return;
      if (e.pointerType === 'touch' || (e.sourceCapabilities && e.sourceCapabilities.firesTouchEvents)) return;
      if (editable(e.target)) return;
      const sel = window.getSelection();
      const keyboard = e.button !== 2 && !e.detail && !e.ctrlKey;
      if (keyboard) {
        if (sel && !sel.isCollapsed && (!document.activeElement || document.activeElement === document.body)) return;
      } else if ((press.on && onSelection(e.clientX, e.clientY)) || media(e.target)) {
        return;
      }
      e.preventDefault();
      if (!keyboard && sel && !sel.isCollapsed && !press.on && String(sel) !== press.text) sel.removeAllRanges();
    });
  };

  const start = () => {
    startBar();
    startReach();
  };
  call('app_info').then(() => {
    if (document.readyState === 'complete') start();
    else window.addEventListener('load', start, { once: true });
  }, () => {});
})();
