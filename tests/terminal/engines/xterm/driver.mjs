// xterm.js, the engine of VS Code's terminal, run headless with a program on
// a pseudo-terminal (tests/helpers/engine_pty), wired as VS Code wires it: what
// the program writes goes to Terminal.write, and everything the terminal
// sends (onData: the keys given to Terminal.input, and its answers to
// questions such as a cursor position request) goes back to the program.
//
// Commands on standard input, a line each, each answered with one line on
// standard output; byte strings are in hex:
//   open ID COLS ROWS MODE ARG...  starts ARG... (engine_pty and its options;
//                                  its control channel is fd 3) in a terminal
//                                  whose widths are MODE: 6, 11 or graphemes
//   keys ID HEX                    types HEX (Terminal.input)
//   paste ID HEX                   pastes HEX as xterm.js pastes
//   resize ID COLS ROWS            resizes the terminal and the pty
//   sync ID                        waits until the program has done all it can
//                                  with what it was given and the terminal
//                                  has drawn it all, then answers
//                                  screen ID ENDED STATUS X Y N ROW...: the
//                                  cursor, and the N visible rows, each as
//                                  x and the hex of translateToString(true)
//   close ID
//   draw COLS ROWS MODE HEX        the oracle: what a fresh terminal shows once
//                                  HEX is written to it, as by `cat`
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import headless from '@xterm/headless';
import unicode11 from '@xterm/addon-unicode11';
import graphemes from '@xterm/addon-unicode-graphemes';

const { Terminal } = headless;
const sessions = new Map();
const hex = (text) => Buffer.from(text, 'utf8').toString('hex');
const unhex = (text) => Buffer.from(text, 'hex').toString('utf8');
const reply = (line) => process.stdout.write(line + '\n');

function open(id, cols, rows, mode, argv) {
  const term = new Terminal({ cols, rows, allowProposedApi: true, scrollback: 1000 });
  term.loadAddon(new unicode11.Unicode11Addon());
  term.loadAddon(new graphemes.UnicodeGraphemesAddon());
  term.unicode.activeVersion = { 6: '6', 11: '11', graphemes: '15-graphemes' }[mode];
  const child = spawn(argv[0], argv.slice(1), { stdio: ['pipe', 'pipe', 'inherit', 'pipe'] });
  const s = { term, child, received: 0, drawn: 0, keys: 0, ended: false, status: -1, waiters: [], replies: [], closed: false, onClose: [] };
  child.stdout.on('close', () => {
    s.closed = true;
    for (const resolve of s.onClose.splice(0)) resolve();
  });
  child.stdout.on('data', (chunk) => {
    s.received += chunk.length;
    term.write(chunk, () => {
      s.drawn += chunk.length;
      settle(s);
    });
  });
  child.stdin.on('error', () => {});
  term.onData((data) => {
    if (!s.ended) child.stdin.write(Buffer.from(data, 'utf8'));
  });
  // The helper's end goes away when it exits; its exit answers what is left.
  child.stdio[3].on('error', () => {});
  const replies = createInterface({ input: child.stdio[3] });
  replies.on('error', () => {});
  replies.on('line', (line) => {
    const next = s.replies.shift();
    if (next) next(line);
  });
  child.on('exit', (code) => {
    s.ended = true;
    s.status = code ?? 128;
    for (const next of s.replies.splice(0)) next(`exited ${s.status} ${s.received}`);
  });
  sessions.set(id, s);
}

// Resolves the waiters whose bytes have all been drawn.
function settle(s) {
  s.waiters = s.waiters.filter(([bytes, resolve]) => {
    if (s.drawn < bytes) return true;
    resolve();
    return false;
  });
}

function control(s, line) {
  return new Promise((resolve) => {
    if (s.ended) return resolve(`exited ${s.status} ${s.received}`);
    s.replies.push(resolve);
    s.child.stdio[3].write(line + '\n');
  });
}

function screen(id, s) {
  const b = s.term.buffer.active;
  const rows = [];
  for (let y = 0; y < s.term.rows; ++y) rows.push('x' + hex(b.getLine(b.baseY + y)?.translateToString(true) ?? ''));
  return `screen ${id} ${s.ended ? 1 : 0} ${s.status} ${b.cursorX} ${b.cursorY} ${rows.length} ${rows.join(' ')}`;
}

// A fresh terminal with `bytes` written into it, as `cat` of them on a
// pseudo-terminal would (its line feeds become CR LF there).
async function draw(cols, rows, mode, bytes) {
  const term = new Terminal({ cols, rows, allowProposedApi: true, scrollback: 1000 });
  term.loadAddon(new unicode11.Unicode11Addon());
  term.loadAddon(new graphemes.UnicodeGraphemesAddon());
  term.unicode.activeVersion = { 6: '6', 11: '11', graphemes: '15-graphemes' }[mode];
  await new Promise((resolve) => term.write(bytes.replace(/\n/g, '\r\n'), resolve));
  const answer = screen('-', { term, ended: true, status: 0 });
  term.dispose();
  return answer;
}

async function handle(words) {
  const [op, id] = words;
  if (op === 'draw') return draw(Number(words[1]), Number(words[2]), words[3], unhex(words[4] ?? ''));
  if (op === 'open') {
    open(id, Number(words[2]), Number(words[3]), words[4], words.slice(5).map(unhex));
    return `opened ${id}`;
  }
  const s = sessions.get(id);
  if (!s) return `error no session ${id}`;
  switch (op) {
    case 'keys': {
      const data = unhex(words[2] ?? '');
      s.keys += Buffer.byteLength(data, 'utf8');
      s.term.input(data, true);
      return `ok ${id}`;
    }
    case 'paste': {
      // As xterm.js's paste(): line breaks as carriage returns, bracketed
      // when the program asked for it.
      let data = unhex(words[2] ?? '').replace(/\r?\n/g, '\r');
      if (s.term.modes.bracketedPasteMode) data = `\x1b[200~${data}\x1b[201~`;
      s.keys += Buffer.byteLength(data, 'utf8');
      s.term.input(data, true);
      return `ok ${id}`;
    }
    case 'resize': {
      s.term.resize(Number(words[2]), Number(words[3]));
      await control(s, `resize ${words[2]} ${words[3]}`);
      return `ok ${id}`;
    }
    case 'sync': {
      const answer = await control(s, `sync ${s.keys}`);
      const bytes = Number(answer.split(' ').pop());
      // Once the child has exited, its last output may still be in the pipe.
      if (s.ended && !s.closed) await new Promise((resolve) => s.onClose.push(resolve));
      await new Promise((resolve) => {
        s.waiters.push([Math.max(bytes, s.ended ? s.received : 0), resolve]);
        settle(s);
      });
      return screen(id, s);
    }
    case 'close': {
      if (!s.ended) s.child.kill('SIGKILL');
      s.term.dispose();
      sessions.delete(id);
      return `closed ${id}`;
    }
  }
  return `error unknown ${op}`;
}

// One command at a time, in order.
let queue = Promise.resolve();
createInterface({ input: process.stdin }).on('line', (line) => {
  const words = line.trim().split(/\s+/);
  queue = queue.then(() => handle(words).then(reply, (e) => reply(`error ${String(e).replace(/\s+/g, ' ')}`)));
});
process.stdin.on('end', () => queue.then(() => process.exit(0)));
