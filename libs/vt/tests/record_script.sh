#!/bin/sh
# Records short runs of real programs with script(1) for the differential
# corpus: each runs in script's pseudo-terminal at 80 x 24 with
# TERM=xterm-256color, and what it wrote (without script's own first and last
# lines) is saved as corpus/<name>.raw with its size in corpus/<name>.raw.size.
# Programs that wait for keys are stopped by timeout on the screen they show.
# Run it again to refresh the recordings; the tests only read the files.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

record() { # name peers command
  name=$1 peers=$2 cmd=$3
  TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 timeout 3 \
    script -q -e -c "stty cols 80 rows 24; $cmd" "$work/$name" </dev/null >/dev/null 2>&1 || true
  # script's header line, and its closing line where it wrote one.
  sed '1d' "$work/$name" | sed '$ { /^Script done/d }' | head -c -1 >"$corpus/$name.raw"
  printf '# 80 24 %s\n' "$peers" >"$corpus/$name.raw.size"
  echo "$name $(wc -c <"$corpus/$name.raw") bytes"
}

record script_git_log 'xterm vterm tmux' \
  "git -C '$here' --no-pager log --graph --oneline --decorate --color=always -n 18 6af47f6"
record script_man 'xterm vterm tmux' "MANPAGER=less MANWIDTH=80 man 1 ls"
record script_diff 'xterm vterm tmux' \
  "diff --color=always -u '$corpus/sgr_colours.esc' '$corpus/sgr_xterm_only.esc'"
