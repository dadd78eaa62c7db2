// The smallest client of Chromium's DevTools protocol, and a headless
// Chromium started for it: numbered commands, answers matched by id, events
// handed to waiters and listeners by method and session. The browser prints
// the socket's address on stderr when started with --remote-debugging-port=0.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import WebSocket from 'ws';

const STEP_TIMEOUT_MS = 30000;

export function withTimeout(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), STEP_TIMEOUT_MS);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export class DevTools {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.waiters = [];
    this.listeners = [];
    socket.on('message', (data) => this.receive(JSON.parse(data.toString())));
    socket.on('close', () => {
      for (const { reject } of this.pending.values()) reject(new Error('the browser closed the connection'));
      this.pending.clear();
    });
  }

  static connect(url) {
    return withTimeout(new Promise((resolve, reject) => {
      const socket = new WebSocket(url, { perMessageDeflate: false });
      socket.once('open', () => resolve(new DevTools(socket)));
      socket.once('error', reject);
    }), 'connecting to the browser');
  }

  receive(msg) {
    if (msg.id !== undefined) {
      const call = this.pending.get(msg.id);
      if (!call) return;
      this.pending.delete(msg.id);
      if (msg.error) call.reject(new Error(`${call.method}: ${msg.error.message}`));
      else call.resolve(msg.result);
      return;
    }
    for (const l of this.listeners) {
      if (l.method === msg.method && l.sessionId === msg.sessionId) l.fn(msg.params);
    }
    this.waiters = this.waiters.filter((w) => {
      if (w.method !== msg.method || w.sessionId !== msg.sessionId) return true;
      w.resolve(msg.params);
      return false;
    });
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    const answer = new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
    this.socket.send(JSON.stringify(message));
    return withTimeout(answer, method);
  }

  // Registered before the command that causes the event is sent.
  waitFor(method, sessionId) {
    return withTimeout(new Promise((resolve) => this.waiters.push({ method, sessionId, resolve })), method);
  }

  // Every event of that method and session, until the returned function is called.
  on(method, sessionId, fn) {
    const l = { method, sessionId, fn };
    this.listeners.push(l);
    return () => { this.listeners = this.listeners.filter((x) => x !== l); };
  }

  close() {
    this.socket.close();
  }
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not on PATH; try the next name
    }
  }
  throw new Error('no chromium on PATH');
}

export async function launch(extraArgs = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'mobihtml-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, '--remote-debugging-port=0', ...extraArgs,
  ];
  // Chromium's sandbox refuses to start as root; elsewhere it stays on.
  if (process.getuid() === 0) args.push('--no-sandbox');
  args.push('about:blank');
  const child = spawn(findChromium(), args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let devtools;
  try {
    const url = await withTimeout(new Promise((resolve, reject) => {
      child.stderr.on('data', (chunk) => {
        log += chunk.toString();
        const m = log.match(/DevTools listening on (ws:\/\/\S+)/);
        if (m) resolve(m[1]);
      });
      child.once('exit', (code) => reject(new Error(`chromium exited (${code}) before listening:\n${log}`)));
      child.once('error', reject);
    }), 'starting chromium');
    devtools = await DevTools.connect(url);
  } catch (err) {
    child.kill('SIGKILL');
    fs.rmSync(profile, { recursive: true, force: true });
    throw err;
  }
  const stop = async () => {
    try {
      await devtools.send('Browser.close');
    } catch {
      // it may be gone already
    }
    devtools.close();
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { devtools, stop };
}

// Opens a new tab attached through a flat session, with page events on,
// hands its session to fn and closes the tab after, whatever fn did.
export async function inNewTab(devtools, fn, { newWindow = false } = {}) {
  const { targetId } = await devtools.send('Target.createTarget', { url: 'about:blank', newWindow });
  const { sessionId } = await devtools.send('Target.attachToTarget', { targetId, flatten: true });
  try {
    await devtools.send('Page.enable', {}, sessionId);
    return await fn(sessionId);
  } finally {
    await devtools.send('Target.closeTarget', { targetId });
  }
}

// Navigates the session's page to a URL (a file's path is made one) and
// waits for its load event.
export async function navigate(devtools, sessionId, where) {
  const url = /^[a-z]+:/.test(where) ? where : pathToFileURL(path.resolve(where)).href;
  const loaded = devtools.waitFor('Page.loadEventFired', sessionId);
  const nav = await devtools.send('Page.navigate', { url }, sessionId);
  if (nav.errorText) throw new Error(`cannot open ${where}: ${nav.errorText}`);
  await loaded;
}

// The value of an expression evaluated in the session's page (a promise
// is waited for).
export async function evaluate(devtools, sessionId, expression) {
  const { result, exceptionDetails } = await devtools.send('Runtime.evaluate',
    { expression, returnByValue: true, awaitPromise: true }, sessionId);
  if (exceptionDetails) throw new Error(`page script failed: ${exceptionDetails.text}`);
  return result.value;
}
