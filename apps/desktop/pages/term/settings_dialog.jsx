// The terminal settings dialog: font, size and cursor on "Look", the new-tab
// profile and the shell profiles on "Session". Every change is saved at
// once; "Cancel" saves back what this dialog changed.
import { useEffect, useRef, useState } from "preact/hooks";
import { Button, Dialog, Icon, IconButton, Segmented, Select, Slider, Tabs } from "../lib/ui/index.js";

const PAGES = [
  { id: "look", label: "Look", parts: ["font", "size", "cursor"] },
  { id: "session", label: "Session", parts: ["new_tab_profile", "profiles"] },
];
const CURSOR_WORDS = { block: "Block", underline: "Underline", bar: "Bar" };
const SEARCH_OVER = 8;

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

export function shortPath(path) {
  return String(path ?? "").replace(/^(\/Users\/[^/]+|\/home\/[^/]+|[A-Za-z]:\\Users\\[^\\]+)/, "~");
}

export function newProfileName(profiles) {
  const names = new Set(profiles.map((p) => String(p.name ?? "").toLowerCase()));
  let n = profiles.length + 1;
  while (names.has(`profile ${n}`)) n += 1;
  return `Profile ${n}`;
}

// The patch that puts the baseline back, leaving out `window`.
export function revertPatch(baseline, latest) {
  const patch = {};
  for (const [field, value] of Object.entries(baseline)) {
    if (field !== "window" && !same(value, latest[field])) patch[field] = copy(value);
  }
  return patch;
}

const withoutWindow = (s) => {
  const { window: _, ...rest } = s ?? {};
  return rest;
};

// Controls that take Enter for themselves.
function usesEnter(el) {
  if (!el || el.nodeType !== 1) return false;
  const tag = el.tagName;
  if (tag === "BUTTON" || tag === "TEXTAREA") return true;
  if (tag === "INPUT") return el.type !== "checkbox" && el.type !== "range";
  return ["combobox", "tab", "option", "radio", "listbox"].includes(el.getAttribute("role"));
}

function ProfileRow({ profile, number, removable, selectName, onCommit, onRemove }) {
  const draftOf = (p) => ({ name: p.name ?? "", shell: p.shell ?? "", cwd: p.cwd ?? "" });
  const [draft, setDraft] = useState(draftOf(profile));
  const row = useRef(null);
  useEffect(() => setDraft(draftOf(profile)), [JSON.stringify(profile)]);
  useEffect(() => {
    if (!selectName) return;
    const input = row.current.querySelector("input");
    input.focus();
    input.select();
  }, [selectName]);
  const commit = () => {
    const next = { ...profile, name: draft.name.trim() };
    for (const field of ["shell", "cwd"]) {
      const text = draft[field].trim();
      if (text) next[field] = text;
      else delete next[field];
    }
    if (!same(next, profile)) onCommit(next);
  };
  const input = (field, word, placeholder) => (
    <input
      class="ui-field-input term-profile-input"
      data-size="small"
      aria-label={`Profile ${number} ${word}`}
      placeholder={placeholder}
      value={draft[field]}
      spellcheck={false}
      autocapitalize="off"
      autocorrect="off"
      autocomplete="off"
      onInput={(e) => setDraft({ ...draft, [field]: e.currentTarget.value })}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.isComposing) {
          e.preventDefault();
          commit();
        }
      }}
    />
  );
  return (
    <div
      ref={row}
      class="term-profile"
      onFocusOut={(e) => {
        if (!row.current.contains(e.relatedTarget)) commit();
      }}
    >
      {input("name", "name", "Name")}
      {input("shell", "shell", "Shell (empty: your login shell)")}
      {input("cwd", "folder", "Folder (empty: home)")}
      <IconButton icon="close" label="Remove profile" disabled={!removable} onClick={onRemove} />
    </div>
  );
}

export function TerminalSettingsDialog({ settings, meta, save, onClose, parts, width }) {
  const pages = PAGES.filter((p) => p.parts.some((part) => parts.includes(part)));
  const [page, setPage] = useState(pages[0].id);
  const [shown, setShown] = useState(settings);
  const [error, setError] = useState("");
  const [selectLast, setSelectLast] = useState(false);
  const [size, setSize] = useState(settings.font_size_px);
  const st = useRef(null);
  if (st.current === null) {
    st.current = {
      latest: settings, seen: settings, baseline: copy(settings), sent: {},
      lastSave: Promise.resolve(), closing: false, closed: false,
    };
  }
  const s = st.current;

  useEffect(() => setSize(shown.font_size_px), [shown.font_size_px]);

  // A record from elsewhere: what it changes that this dialog did not send
  // becomes part of what "Cancel" goes back to.
  if (settings !== s.seen) {
    s.seen = settings;
    if (settings !== s.latest && !s.closing) {
      for (const [field, value] of Object.entries(settings)) {
        const ours = Object.hasOwn(s.sent, field) && same(value, s.sent[field]);
        if (!same(value, s.latest[field]) && !ours) s.baseline[field] = copy(value);
      }
      s.latest = settings;
      if (shown !== settings) setShown(settings);
    }
  }

  const savePatch = (patch) => {
    for (const [field, value] of Object.entries(patch)) s.sent[field] = copy(value);
    const saving = Promise.resolve().then(() => save(patch));
    s.lastSave = saving.then(() => {}, () => {});
    saving.then(
      (after) => {
        s.latest = after ?? { ...s.latest, ...patch };
        if (s.closing) return;
        setShown(s.latest);
        setError("");
      },
      (err) => {
        if (!s.closing) setError(`Couldn't save: ${String(err?.message ?? err)}`);
      },
    );
    return saving;
  };

  const close = (done) => {
    if (s.closing) return;
    s.closing = true;
    const result = s.lastSave.then(() => {
      if (done) return { changed: !same(withoutWindow(s.latest), withoutWindow(s.baseline)), settings: s.latest };
      const patch = revertPatch(s.baseline, s.latest);
      if (Object.keys(patch).length === 0) return { changed: false, settings: s.latest };
      for (const [field, value] of Object.entries(patch)) s.sent[field] = copy(value);
      return Promise.resolve()
        .then(() => save(patch))
        .then(
          (after) => {
            s.latest = after ?? { ...s.latest, ...patch };
            return { changed: true, settings: s.latest };
          },
          (err) => ({ changed: true, settings: s.latest, error: err }),
        );
    });
    onClose(done, result);
  };

  const keydown = (e) => {
    if (e.key === "Escape" || (e.key === "Tab" && !e.ctrlKey)) return;
    e.stopPropagation();
    const mod = e.metaKey || e.ctrlKey;
    if (mod && (e.key === "," || e.code === "Comma")) {
      e.preventDefault();
      document.activeElement?.blur?.();
      close(true);
    } else if (e.ctrlKey && e.key === "Tab") {
      e.preventDefault();
      const at = pages.findIndex((p) => p.id === page);
      setPage(pages[(at + 1) % pages.length].id);
    } else if (e.key === "Enter" && !e.defaultPrevented && !usesEnter(e.target)) {
      e.preventDefault();
      close(true);
    }
  };

  const profiles = Array.isArray(shown.profiles) ? shown.profiles : [];
  const addProfile = () => {
    const next = [...profiles, { name: newProfileName(profiles) }];
    const settle = () => {
      if (!s.closing) setSelectLast(true);
    };
    savePatch({ profiles: next }).then(settle, settle);
  };
  useEffect(() => {
    if (selectLast) setSelectLast(false);
  }, [selectLast]);

  const fonts = [shown.font_face ?? "", ...(meta.fonts ?? [])].filter((f, i, all) => f && all.indexOf(f) === i);
  const fontItems = fonts.map((f) => ({ value: f, label: f }));
  const has = (part) => parts.includes(part);

  const look = (
    <div class="term-form">
      {has("font") && (
        <label class="term-form-row">
          <span class="term-form-label">Font</span>
          <Select
            label="Font"
            items={fontItems}
            value={shown.font_face ?? ""}
            searchable={fontItems.length > SEARCH_OVER}
            onChange={(v) => savePatch({ font_face: v })}
          />
        </label>
      )}
      {has("size") && (
        <div class="term-form-row">
          <span class="term-form-label">Size</span>
          <Slider
            label="Size"
            min={meta.font_min}
            max={meta.font_max}
            value={size}
            format={(v) => `${v}px`}
            onInput={setSize}
            onCommit={(v) => {
              setSize(v);
              if (v !== shown.font_size_px) savePatch({ font_size_px: v });
            }}
          />
        </div>
      )}
      {has("cursor") && (
        <div class="term-form-row" role="group" id="vsl-settings-cursor" aria-label="Cursor">
          <span class="term-form-label">Cursor</span>
          <Segmented
            label="Cursor"
            items={(meta.cursors ?? []).map((c) => ({ value: c, label: CURSOR_WORDS[c] ?? c }))}
            value={shown.cursor}
            onChange={(v) => savePatch({ cursor: v })}
          />
        </div>
      )}
    </div>
  );

  const session = (
    <div class="term-session">
      {has("new_tab_profile") && (
        <div class="term-form">
          <div class="term-form-row">
            <span class="term-form-label">New tabs use</span>
            <Select
              label="New tabs use"
              items={profiles.map((p) => ({ value: p.name, label: p.name }))}
              value={shown.active_profile}
              onChange={(v) => savePatch({ active_profile: v })}
            />
          </div>
        </div>
      )}
      {has("profiles") && (
        <>
          <hr class="term-divider" />
          <div class="term-profiles-head">
            <span class="term-form-label">Profiles</span>
            <span class="term-small">Shell and folder for "New tab: …" in the palette.</span>
          </div>
          {profiles.map((p, i) => (
            <ProfileRow
              key={i}
              profile={p}
              number={i + 1}
              removable={profiles.length > 1}
              selectName={selectLast && i === profiles.length - 1}
              onCommit={(next) => savePatch({ profiles: profiles.map((q, j) => (j === i ? next : q)) })}
              onRemove={() => savePatch({ profiles: profiles.filter((_, j) => j !== i) })}
            />
          ))}
          <div>
            <Button variant="secondary" size="small" onClick={addProfile}>
              <span class="term-with-icon"><Icon name="plus" />Add profile</span>
            </Button>
          </div>
        </>
      )}
    </div>
  );

  const path = meta.path ? shortPath(meta.path) : "";
  const footer = (
    <div class="term-dialog-footer">
      <div class="term-dialog-notes">
        <div class="term-keys">
          {pages.length > 1 && <span><kbd>ctrl+tab</kbd> page</span>}
          <span><kbd>enter</kbd> done</span>
          <span><kbd>esc</kbd> cancel</span>
        </div>
        {(error || path) && (
          <div class="term-small term-saved" title={error ? undefined : meta.path}>
            {error || `Saved to ${path}`}
          </div>
        )}
      </div>
      <Button variant="secondary" onClick={() => close(false)}>Cancel</Button>
      <Button variant="primary" onClick={() => close(true)}>Done</Button>
    </div>
  );

  const header = pages.length > 1 && (
    <Tabs
      label="Settings pages"
      divider
      items={pages.map((p) => ({ value: p.id, label: p.label, panel: `vsl-settings-${p.id}` }))}
      value={page}
      onChange={setPage}
    />
  );
  return (
    <Dialog title="Settings" width={width} onDismiss={() => close(false)} onKeyDown={keydown} header={header} footer={footer}>
      <div id={`vsl-settings-${page}`} role="tabpanel">
        {page === "look" ? look : session}
      </div>
    </Dialog>
  );
}
