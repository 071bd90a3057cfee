// A tab's split tree on screen: each split its two parts with a draggable
// divider between them, each leaf the view of its pane.
import { useEffect, useRef, useState } from "preact/hooks";
import { SplitDivider } from "../lib/ui/index.js";
import { isLeaf, shareOf } from "./layout.js";

const MIN_SHARE = 0.12;
const MAX_SHARE = 0.88;

// The ratio a divider drag to `size` pixels of `length` gives.
export function dragRatio(size, length) {
  const r = Math.min(MAX_SHARE, Math.max(MIN_SHARE, size / length));
  return Math.round(r * 1000) / 1000;
}

function Split({ node, path, pane, onRatio }) {
  const box = useRef(null);
  const first = useRef(null);
  const [length, setLength] = useState(null);
  const h = node.dir === "h";
  useEffect(() => {
    const observer = new ResizeObserver(() => {
      const r = box.current.getBoundingClientRect();
      setLength(h ? r.width : r.height);
    });
    observer.observe(box.current);
    return () => observer.disconnect();
  }, [h]);
  const share = shareOf(node);
  const basis = length ? `${Math.round(share * length)}px` : "50%";
  return (
    <div ref={box} class="term-split" data-dir={node.dir}>
      <div ref={first} class="term-side" style={{ flexBasis: basis }}>
        <Tree node={node.a} path={[...path, "a"]} pane={pane} onRatio={onRatio} />
      </div>
      <SplitDivider
        orientation={h ? "horizontal" : "vertical"}
        label="Resize the panes"
        first={first}
        min={length ? Math.round(length * MIN_SHARE) : undefined}
        max={length ? Math.round(length * MAX_SHARE) : undefined}
        onResize={(size) => {
          if (length) onRatio(path, dragRatio(size, length));
        }}
      />
      <div class="term-side" data-rest="">
        <Tree node={node.b} path={[...path, "b"]} pane={pane} onRatio={onRatio} />
      </div>
    </div>
  );
}

// `pane(id)` draws a leaf; `onRatio(path, ratio)` takes a divider's drag,
// `path` naming the split by the "a"/"b" steps from the root.
export function Tree({ node, path = [], pane, onRatio }) {
  if (isLeaf(node)) return pane(node.pane);
  return <Split node={node} path={path} pane={pane} onRatio={onRatio} />;
}

// The tree with the split at `path` given `ratio`.
export function withRatio(node, path, ratio) {
  if (path.length === 0) return { ...node, ratio };
  const [step, ...rest] = path;
  return { ...node, [step]: withRatio(node[step], rest, ratio) };
}
