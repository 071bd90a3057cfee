// The terminal page as the app serves it: its shell, script, style sheet and
// font from the embedded table, under the app's policy.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

test('the terminal page loads its script, style sheet and font and breaks no policy', async () => {
  const p = await pages.open({ label: 'drawer-term', path: '/term.html' });
  assert.equal(p.response.headers()['content-type'], 'text/html');
  assert.equal(await p.page.title(), 'Ombrel terminal');
  assert.equal(await p.page.getAttribute('html', 'data-app-bar'), null);
  const looks = await p.page.evaluate(async () => {
    const faces = await document.fonts.load('14px "Gohu"');
    const view = document.createElement('div');
    view.className = 'vsl-view';
    document.getElementById('root').appendChild(view);
    const area = document.createElement('div');
    area.className = 'term-area';
    document.body.appendChild(area);
    return [faces.length, getComputedStyle(view).overflow, getComputedStyle(area).position];
  });
  assert.deepEqual(looks, [1, 'hidden', 'absolute']);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});
