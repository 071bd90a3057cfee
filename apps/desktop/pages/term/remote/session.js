// One remote pane's connection: a link per ticket, with the follower of its
// screen, the typing, the sizer of a watched agent terminal and the wheel
// words, all driven by timers of their own. When a link ends the session
// asks the server's page for a new ticket; a new ticket makes a new link.
import { RemoteFollower, FOLLOW_TICK_MS, FRAME_VERSION } from "./follower.js";
import { openLink } from "./link.js";
import { historyMessage, readAck, readHistory, wheelMessage } from "./messages.js";
import { RemoteSizer } from "./sizer.js";
import { RemoteTyping, TYPING_TICK_MS } from "./typing.js";
import { WheelWords } from "./wheel_words.js";

const WHEEL_FLUSH_MS = 100;
const TICKET_AGAIN_MS = 3_000;
const PASS_WAIT_MS = 8_000;

const clock = () => performance.now();

// `feed(frame)` draws a frame; `ask(what)` asks the server's page for a
// "ticket" or a "pass"; `onHistory({ lines, more })` takes the answer to the
// pane's last history question; `onState()` hears that `state` changed.
export class RemoteSession {
  constructor({ feed, ask, onHistory, onState, known = FRAME_VERSION, now = clock }) {
    Object.assign(this, { feed, ask, onHistory, onState, known, now });
    this.line = null;
    this.panes = null;
    this.ticket = null;
    this.gate = null;
    this.question = 0;
    this.size = null;
    this.run = null; // the current ticket's link and its pieces
  }

  get steps() {
    return this.line?.steps === true;
  }

  get state() {
    if (!this.ticket) {
      return this.line?.refused ? { kind: "refused", words: this.line.refused } : { kind: "asking" };
    }
    if (!this.run) return { kind: "starting" };
    return this.run.refused ? { kind: "refused", words: this.run.refused } : this.run.follower.phase;
  }

  // Takes the pane's line and the drawer's record, as each render has them.
  update(line, panes) {
    const before = JSON.stringify(this.state);
    this.line = line;
    this.panes = panes;
    const ticket = line?.ticket ?? null;
    if (ticket !== this.ticket) {
      this.closeDown();
      this.ticket = ticket;
      if (ticket) this.start();
    }
    if (JSON.stringify(this.state) !== before) this.onState();
    const gate = `${line?.type}|${line?.typeRefused}|${ticket}`;
    if (gate !== this.gate && this.run) {
      this.gate = gate;
      if (line.type && !this.run.typing.mayType()) this.run.typing.allow();
      if (line.typeRefused) this.run.typing.refuse();
    }
    const wait = this.run?.passWait;
    if (wait && line?.relay?.pass !== wait.pass) wait.done(line.relay);
  }

  start() {
    const run = { link: null, refused: null, ended: false, timers: [], passWait: null };
    this.run = run;
    this.gate = null;
    const out = (message) => run.link?.out(message);
    const live = () => this.run === run;
    const every = (ms, fn) => {
      const timer = setInterval(() => live() && fn(), ms);
      run.timers.push(timer);
      return timer;
    };

    run.typing = new RemoteTyping({
      now: this.now,
      out,
      onSentAtOnce: () => {
        clearInterval(run.typingTimer);
        run.typingTimer = every(TYPING_TICK_MS, () => run.typing.tick());
      },
    });
    run.follower = new RemoteFollower({
      now: this.now,
      send: out,
      feed: (frame) => this.feed(frame),
      known: this.known,
      onPhase: () => live() && this.onState(),
      onQuiet: () => this.endLink(run, 0),
    });
    run.words = new WheelWords();
    run.sizer = new RemoteSizer({ now: this.now, out });
    if (this.size) {
      if (this.steps) run.sizer.want(this.size);
      else run.typing.resize(this.size);
    }
    if (document.hidden) run.follower.hide();

    run.typingTimer = every(TYPING_TICK_MS, () => run.typing.tick());
    every(FOLLOW_TICK_MS, () => run.follower.tick());
    every(WHEEL_FLUSH_MS, () => {
      for (const w of run.words.take()) out(wheelMessage(w));
    });
    run.onVisibility = () => {
      if (document.hidden) run.follower.hide();
      else run.follower.show();
    };
    document.addEventListener("visibilitychange", run.onVisibility);

    const handlers = {
      joined: () => {
        if (!live()) return;
        run.follower.join();
        if (this.steps) run.sizer.joined();
      },
      lost: () => live() && run.follower.lost(),
      ended: () => this.endLink(run, TICKET_AGAIN_MS),
      screen: (bytes) => live() && run.follower.message(bytes),
      keys: (bytes) => {
        if (!live()) return;
        const ack = readAck(bytes);
        if (ack) {
          run.typing.ack(ack);
          return;
        }
        const answer = readHistory(bytes);
        if (answer && answer.q === this.question) this.onHistory({ lines: answer.lines, more: answer.more });
      },
    };
    const newPass = () => {
      if (!live()) return Promise.resolve(null);
      this.ask("pass");
      return new Promise((resolve) => {
        const done = (relay) => {
          clearTimeout(timer);
          if (run.passWait?.done === done) run.passWait = null;
          resolve(relay ?? null);
        };
        const timer = setTimeout(() => done(null), PASS_WAIT_MS);
        run.passWait = { pass: this.line?.relay?.pass, done };
      });
    };
    const line = this.line;
    openLink({ line, panes: this.panes, handlers, newPass }).then(({ link, refused }) => {
      if (!live() || run.ended) {
        link?.leave();
        return;
      }
      if (link) run.link = link;
      else {
        run.refused = refused;
        this.onState();
      }
    });
  }

  // Gives the link up; the server's page is asked for a new ticket after
  // `wait` ms. The follower keeps its phase.
  endLink(run, wait) {
    if (this.run !== run || run.ended) return;
    run.ended = true;
    run.link?.leave();
    run.link = null;
    run.typing.refuse();
    if (wait === 0) this.ask("ticket");
    else run.timers.push(setTimeout(() => this.run === run && this.ask("ticket"), wait));
  }

  closeDown() {
    const run = this.run;
    if (!run) return;
    this.run = null;
    for (const timer of run.timers) {
      clearInterval(timer);
      clearTimeout(timer);
    }
    document.removeEventListener("visibilitychange", run.onVisibility);
    run.link?.leave();
    run.link = null;
    run.passWait?.done(null);
  }

  // The link of this ticket, while it is made or open.
  get active() {
    const run = this.run;
    return run && !run.refused && !run.ended ? run : null;
  }

  // The typing operations, each nothing while there is no link.
  keys(data) {
    this.active?.typing.keys(data);
  }

  wheel(report) {
    this.active?.typing.wheel(report);
  }

  watchWheel(w) {
    this.active?.words.add(w);
  }

  paste(text) {
    return this.active ? this.active.typing.paste(text) : false;
  }

  // Whether the question went out (typing must be allowed).
  history(lines) {
    const run = this.active;
    if (!run?.link || !run.typing.mayType()) return false;
    this.question += 1;
    run.link.out(historyMessage(this.question, lines));
    return true;
  }

  resize(cols, rows) {
    this.size = { cols, rows };
    const run = this.active;
    if (!run) return;
    if (this.steps) run.sizer.want(this.size);
    else run.typing.resize(this.size);
  }

  drawnAt(cols, rows) {
    const run = this.active;
    if (!run) return;
    if (this.steps) run.sizer.drawnAt({ cols, rows });
    else run.typing.drawnAt({ cols, rows });
  }

  redraw() {
    this.active?.follower.redraw();
  }
}
