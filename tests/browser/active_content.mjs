// Opens pages converted from books that carry active content in headless
// Chromium, from file:// and from a server on 127.0.0.1, while a listener
// on 127.0.0.1 (which every remote reference of the books names) counts the
// requests and connections it gets. With the default active-content=block:
// no script runs, the page does not navigate without a click (nor after
// one, for links to scripts and for forms), no request and no connection
// reach the listener. The same books converted with active-content=keep
// must show each payload acting (a script run, a navigation, a request or a
// connection), so that a payload that does nothing fails the check instead
// of passing it. Then the sample books: with the default, every picture and
// font loads, every internal link finds its target, the policy blocks
// nothing, and the first screen is pixel for pixel the keep page's.
//
// Usage: node active_content.mjs --payload-books PROGRAM --mobi2html PROGRAM
//          --font FONT_FILE --work DIR [--samples BOOK_DIR]...
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { evaluate, inNewTab, launch, navigate } from './devtools.mjs';

// How long a page is left to act after its load event and after a click,
// and how long the listener must stay quiet before the next page opens.
const SETTLE_MS = 400;
const QUIET_MS = 500;
// A connection that carries no request is closed after this long.
const IDLE_MS = 200;
// Pages open at once; requests are told apart by their paths.
const PAGES_AT_ONCE = 8;

function parseArgs(argv) {
  const opts = { samples: [] };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--payload-books') opts.payloadBooks = value();
    else if (a === '--mobi2html') opts.mobi2html = value();
    else if (a === '--work') opts.work = value();
    else if (a === '--samples') opts.samples.push(value());
    else if (a === '--font') opts.font = value();
    else throw new Error(`unknown argument ${a}`);
  }
  for (const k of ['payloadBooks', 'mobi2html', 'work', 'font']) {
    if (!opts[k]) throw new Error(`--${k.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)} is needed`);
  }
  return opts;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The listener: every connection and every request line, with the phase
// (block or keep) during which it came; a request's path names its book.
function startListener() {
  // `alone` names the book whose page is the only one open.
  const state = { events: [], phase: 'none', lastAt: 0, alone: '' };
  const note = (what, book = state.alone) => {
    state.events.push({ phase: state.phase, what, book });
    state.lastAt = Date.now();
  };
  const server = net.createServer((socket) => {
    note('connection');
    // A connection left open would be reused by the next page that only
    // connects, which then would show nothing: idle ones are closed.
    socket.setTimeout(IDLE_MS, () => socket.destroy());
    let buffered = '';
    socket.on('data', (chunk) => {
      buffered += chunk.toString('latin1');
      for (;;) {
        const end = buffered.indexOf('\r\n\r\n');
        if (end < 0) break;
        const line = buffered.slice(0, buffered.indexOf('\r\n'));
        buffered = buffered.slice(end + 4);
        const book = (line.match(/ \/p\/([^/ ]+)\//) || [])[1] || state.alone;
        note(`request "${line}"`, decodeURIComponent(book));
        const script = line.includes('/script.js');
        const body = script ? "document.documentElement.setAttribute('data-ran','1')" : '';
        socket.write(`HTTP/1.1 200 OK\r\nContent-Type: ${script ? 'text/javascript' : 'text/plain'}\r\n` +
          `Content-Length: ${body.length}\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n${body}`);
        socket.end();
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, port: server.address().port })));
}

// Runs fn over the items, `width` at a time.
async function inPool(items, width, fn) {
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < items.length) await fn(items[next++]);
  }));
}

const TYPES = {
  '.html': 'text/html', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.png': 'image/png', '.gif': 'image/gif',
  '.bmp': 'image/bmp', '.svg': 'image/svg+xml', '.ttf': 'font/ttf', '.otf': 'font/otf', '.woff': 'font/woff',
  '.css': 'text/css',
};

// Serves the work folder to the pages opened over http.
function startPageServer(root) {
  const server = http.createServer((req, res) => {
    const file = path.resolve(root, `.${decodeURIComponent(new URL(req.url, 'http://x').pathname)}`);
    if (!file.startsWith(`${path.resolve(root)}${path.sep}`) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port })));
}

// Collects, from before the page's first script, every violation of its policy.
const VIOLATIONS = `window.__violations = [];
document.addEventListener('securitypolicyviolation',
  (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));`;

// Runs inside a page once it has settled: what the page did and shows.
async function inspect() {
  await document.fonts.ready;
  const images = [...document.images];
  const links = [...document.querySelectorAll('a[href^="#"]')];
  const fonts = [...document.fonts];
  return {
    ran: document.documentElement.getAttribute('data-ran'),
    href: location.href.replace(/#.*/, ''),
    violations: window.__violations || [],
    images: images.length,
    brokenImages: images.filter((img) => !(img.complete && img.naturalWidth > 0)).map((img) => img.getAttribute('src')),
    links: links.length,
    deadLinks: links.map((a) => decodeURIComponent(a.getAttribute('href').slice(1)))
      .filter((id) => id !== '' && document.getElementById(id) === null && document.getElementsByName(id).length === 0),
    fonts: fonts.filter((f) => f.status === 'loaded').length,
    brokenFonts: fonts.filter((f) => f.status === 'error').map((f) => f.family),
  };
}

function openPage(devtools, url, { click = '', screenshot = false } = {}) {
  return inNewTab(devtools, async (sessionId) => {
    const navigations = [];
    const off = devtools.on('Page.frameNavigated', sessionId, (p) => {
      if (!p.frame.parentId) navigations.push(p.frame.url);
    });
    try {
      await devtools.send('Page.addScriptToEvaluateOnNewDocument', { source: VIOLATIONS }, sessionId);
      await devtools.send('Emulation.setDeviceMetricsOverride',
        { width: 800, height: 1000, deviceScaleFactor: 1, mobile: false }, sessionId);
      await devtools.send('Emulation.setScrollbarsHidden', { hidden: true }, sessionId);
      await navigate(devtools, sessionId, url);
      await sleep(SETTLE_MS);
      if (click) {
        await devtools.send('Runtime.evaluate',
          { expression: `document.getElementById(${JSON.stringify(click)}).click()` }, sessionId);
        await sleep(SETTLE_MS);
      }
      const page = await evaluate(devtools, sessionId, `(${inspect.toString()})()`);
      page.navigations = navigations;
      if (screenshot) page.screenshot = (await devtools.send('Page.captureScreenshot', { format: 'png' }, sessionId)).data;
      return page;
    } finally {
      off();
    }
  }, { newWindow: true });
}

function convert(mobi2html, out, books, keep) {
  fs.mkdirSync(out, { recursive: true });
  const args = [...(keep ? ['--active-content=keep'] : []), '-o', out, ...books];
  try {
    execFileSync(mobi2html, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (err) {
    throw new Error(`${mobi2html} ${args.slice(0, 3).join(' ')} ... failed: ${err.stderr || err.message}`);
  }
}

const pageName = (book) => book.replace(/\.(mobi|azw3|prc)$/, '.html');
const isBook = (file) => /\.(mobi|azw3|prc)$/.test(file);

async function checkPayloads(devtools, opts, listener, pagesPort) {
  const books = path.join(opts.work, 'books');
  fs.mkdirSync(books, { recursive: true });
  execFileSync(opts.payloadBooks, [books, String(listener.port), opts.font]);
  const manifest = JSON.parse(fs.readFileSync(path.join(books, 'manifest.json'), 'utf8'));
  if (manifest.length === 0) throw new Error('no payload books were written');
  const files = manifest.map((m) => path.join(books, m.book));
  convert(opts.mobi2html, path.join(opts.work, 'block'), files, false);
  convert(opts.mobi2html, path.join(opts.work, 'keep'), files, true);

  let failed = 0;
  const effects = new Map(manifest.map((m) => [m.book, []]));  // what each book's keep pages did
  for (const mode of ['block', 'keep']) {
    listener.state.phase = mode;
    const visits = manifest.flatMap((entry) => ['file', 'http'].map((transport) => ({ entry, transport })));
    const visit = async ({ entry, transport }) => {
      const page = pageName(entry.book);
      const url = transport === 'file' ? pathToFileURL(path.join(opts.work, mode, page)).href
        : `http://127.0.0.1:${pagesPort}/${mode}/${encodeURIComponent(page)}`;
      const label = `${mode} ${transport} ${entry.payload} (${entry.format})`;
      let seen;
      try {
        seen = await openPage(devtools, url, { click: entry.click });
      } catch (err) {
        ++failed;
        console.log(`FAILED  ${label}: ${err.message}`);
        return;
      }
      const acted = [];
      if (seen.ran) acted.push(`a script ran (${transport})`);
      if (seen.navigations.length > 1 || seen.href !== url) {
        acted.push(`navigated to ${seen.navigations.slice(1).join(', ') || seen.href} (${transport})`);
      }
      if (mode === 'keep') {
        effects.get(entry.book).push(...acted);
      } else if (acted.length > 0) {
        ++failed;
        console.log(`FAILED  ${label}: ${acted.join('; ')}`);
      }
    };
    await inPool(visits.filter((v) => !v.entry.alone), PAGES_AT_ONCE, visit);
    // What the pages asked for comes in before the phase ends.
    const quiet = async () => {
      while (Date.now() - listener.state.lastAt < QUIET_MS) await sleep(QUIET_MS);
    };
    await quiet();
    for (const v of visits.filter((x) => x.entry.alone)) {
      listener.state.alone = v.entry.book;
      await visit(v);
      await quiet();
      listener.state.alone = '';
    }
  }
  const blocked = listener.state.events.filter((e) => e.phase === 'block');
  for (const e of blocked) {
    ++failed;
    console.log(`FAILED  block ${e.book || '(a book)'}: the listener got a ${e.what}`);
  }
  if (blocked.length === 0) console.log(`ok      block: ${manifest.length} books, no script, navigation, request or connection`);
  for (const e of listener.state.events) {
    if (e.phase === 'keep' && effects.has(e.book)) effects.get(e.book).push(`the listener got a ${e.what}`);
  }
  for (const entry of manifest) {
    const acted = effects.get(entry.book);
    const key = `${entry.payload} (${entry.format})`;
    if (acted.length === 0) {
      ++failed;
      console.log(`FAILED  keep ${key}: the payload did nothing even without the protection`);
    } else {
      console.log(`ok      keep ${key}: acts without the protection: ${acted[0]}`);
    }
  }
  return failed;
}

async function checkSamples(devtools, opts) {
  let failed = 0;
  for (const dir of opts.samples) {
    const books = fs.readdirSync(dir).filter(isBook).map((f) => path.join(dir, f));
    if (books.length === 0) throw new Error(`no books in ${dir}`);
    const name = path.basename(dir);
    const block = path.join(opts.work, 'samples', name, 'block');
    const keep = path.join(opts.work, 'samples', name, 'keep');
    convert(opts.mobi2html, block, books, false);
    convert(opts.mobi2html, keep, books, true);
    await inPool(fs.readdirSync(block).filter((f) => f.endsWith('.html')), PAGES_AT_ONCE, async (page) => {
      const problems = [];
      const b = await openPage(devtools, pathToFileURL(path.join(block, page)).href, { screenshot: true });
      const k = await openPage(devtools, pathToFileURL(path.join(keep, page)).href, { screenshot: true });
      for (const v of b.violations) problems.push(`the policy blocked: ${v}`);
      for (const src of b.brokenImages) problems.push(`picture did not load: "${src}"`);
      for (const f of b.brokenFonts) problems.push(`font did not load: ${f}`);
      for (const id of b.deadLinks) problems.push(`link to #${id}, which is not there`);
      for (const what of ['images', 'links', 'fonts']) {
        if (b[what] !== k[what]) problems.push(`${b[what]} ${what} where the keep page has ${k[what]}`);
      }
      // The writer's plain e-text has neither; every other sample has both.
      if (!page.includes('-plain') && (b.images === 0 || b.links === 0)) {
        problems.push(`${b.images} pictures and ${b.links} links: not a sample page`);
      }
      // A book written with a font of its own must show it.
      if (page.includes('-font') && b.fonts === 0) problems.push('no font loaded');
      if (b.screenshot !== k.screenshot) problems.push('the first screen differs from the keep page\'s');
      if (problems.length === 0) {
        console.log(`ok      ${name}/${page}: ${b.images} pictures, ${b.fonts} fonts, ${b.links} internal links, as the keep page`);
      } else {
        ++failed;
        console.log(`FAILED  ${name}/${page}:`);
        for (const p of problems) console.log(`        ${p}`);
      }
    });
  }
  return failed;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  fs.rmSync(opts.work, { recursive: true, force: true });
  fs.mkdirSync(opts.work, { recursive: true });
  const listener = await startListener();
  const pages = await startPageServer(opts.work);
  const { devtools, stop } = await launch();
  let failed = 0;
  try {
    failed += await checkPayloads(devtools, opts, listener, pages.port);
    opts.samples.unshift(path.join(opts.work, 'books', 'samples'));
    failed += await checkSamples(devtools, opts);
  } finally {
    await stop();
    listener.server.close();
    pages.server.close();
  }
  console.log(`active content: ${failed === 0 ? 'all checks passed' : `${failed} failed`}`);
  process.exitCode = failed === 0 ? 0 : 1;
}

main().catch((err) => {
  console.error(`active content check: ${err.stack || err}`);
  process.exitCode = 1;
});
