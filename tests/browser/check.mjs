// Opens converted books in headless Chromium and checks, inside each page,
// that every picture loaded, that every internal link has its target, that
// every link that named a text position got an href, that no id is given
// twice, and that the expected words (accented ones among them) show as
// written; and in the file, that it opens with the UTF-8 byte order mark and
// the XML declaration.
//
// Usage: node check.mjs [--expect TEXT]... [--images N] [--toc LINES.json]
//          [--screenshot OUT.png --screenshot-of PAGE.html] PAGE.html...
//        node check.mjs --kf8 [--heading-colour CSS] [--expect TEXT]... [--images N]
//          [--toc LINES.json] PAGE.html...
//        node check.mjs [--reference DIR] [--media N] PAGE.html...
//        node check.mjs --toc-only --toc LINES.json PAGE.html...
// --images N asks for exactly N pictures in every page. --kf8 checks pages
// converted from the newer format instead (see checkKf8Page).
// --links-optional lets a --kf8 page have no internal link (a real book).
// --toc reads mobi2html --json lines and checks that every href of a page's
// table of contents names an element of that page; --toc-only checks
// nothing else.
// --reference DIR compares the visible words of page NAME.html with those of
// DIR/NAME.ref.json (written by etext_reference.py: the text of a plain
// e-text, or the book's own markup as a page to open beside it); --media N
// asks for N sound and video elements with a source, each file at its path
// and, where the browser can play its type, its metadata loaded. Either
// lifts the demand for pictures and internal links.
//
// Chromium is driven through its DevTools protocol (devtools.mjs).
import fs from 'node:fs';
import path from 'node:path';
import { evaluate, inNewTab, launch, navigate } from './devtools.mjs';

function parseArgs(argv) {
  const opts = { expect: [], pages: [], screenshot: null, screenshotOf: null, images: null, reference: null, media: null };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--expect') opts.expect.push(value());
    else if (a === '--kf8') opts.kf8 = true;
    else if (a === '--toc') opts.toc = readToc(value());
    else if (a === '--toc-only') opts.tocOnly = true;
    else if (a === '--links-optional') opts.linksOptional = true;
    else if (a === '--heading-colour') opts.headingColour = value();
    else if (a === '--images') opts.images = Number(value());
    else if (a === '--reference') opts.reference = value();
    else if (a === '--media') opts.media = Number(value());
    else if (a === '--screenshot') opts.screenshot = value();
    else if (a === '--screenshot-of') opts.screenshotOf = value();
    else if (a.startsWith('--')) throw new Error(`unknown option ${a}`);
    else opts.pages.push(a);
  }
  if (opts.pages.length === 0) throw new Error('no page given');
  if (opts.tocOnly && !opts.toc) throw new Error('--toc-only needs --toc');
  if ((opts.screenshot === null) !== (opts.screenshotOf === null)) {
    throw new Error('--screenshot and --screenshot-of go together');
  }
  return opts;
}

// The table of contents' hrefs by page (its full path), from mobi2html's
// JSON lines; a page of a book without an NCX index has none.
function readToc(file) {
  const byPage = new Map();
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line.trim() === '') continue;
    const book = JSON.parse(line);
    if (book.output === null) continue;
    const toc = book.metadata && book.metadata.toc;
    byPage.set(path.resolve(book.output), toc ? toc.map((e) => e.href) : []);
  }
  return byPage;
}

// Runs inside the page: the hrefs that name no element.
function deadHrefs(hrefs) {
  return hrefs.filter((h) => !h.startsWith('#') || document.getElementById(decodeURIComponent(h.slice(1))) === null);
}

async function checkToc(devtools, sessionId, file, opts, problems) {
  if (!opts.toc) return 0;
  const hrefs = opts.toc.get(path.resolve(file));
  if (hrefs === undefined) {
    problems.push('no line of the --toc file names this page');
    return 0;
  }
  const dead = await evaluate(devtools, sessionId, `(${deadHrefs.toString()})(${JSON.stringify(hrefs)})`);
  for (const href of dead) problems.push(`table of contents entry ${href} names no element`);
  return hrefs.length;
}

// Only the table of contents: for books whose pages the other checks do
// not fit (real books, with or without pictures and links).
async function checkTocPage(devtools, file, opts) {
  const hrefs = opts.toc.get(path.resolve(file));
  // A page without contents entries has nothing to check: it is not loaded
  // (a large dictionary takes long to lay out).
  if (hrefs !== undefined && hrefs.length === 0) return { page: { images: 0, links: 0, tocEntries: 0 }, problems: [] };
  return inNewTab(devtools, async (sessionId) => {
    await navigate(devtools, sessionId, file);
    const problems = [];
    const entries = await checkToc(devtools, sessionId, file, opts, problems);
    return { page: { images: 0, links: 0, tocEntries: entries }, problems };
  });
}

// Runs inside the page once it has loaded, for every kind of page: its
// charset, its pictures and those that did not load, ids given twice, and
// its text.
function pageBasics() {
  const images = [...document.images];
  const idCounts = new Map();
  for (const el of document.querySelectorAll('[id]')) idCounts.set(el.id, (idCounts.get(el.id) || 0) + 1);
  return {
    charset: document.characterSet,
    images: images.length,
    brokenImages: images
      .filter((img) => !(img.complete && img.naturalWidth > 0))
      .map((img) => img.getAttribute('src')),
    duplicateIds: [...idCounts].filter(([, n]) => n > 1).map(([id, n]) => `${id} (${n} times)`),
    text: document.body ? document.body.innerText : '',
  };
}

// The expression that runs a page inspection over the page's basics.
function inspection(inspect) {
  return `(${inspect.toString()})((${pageBasics.toString()})())`;
}

// Runs inside the page once it has loaded: links to text positions, each
// with its target.
function inspectPage(basics) {
  const links = [...document.querySelectorAll('a[href^="#filepos"]')];
  const deadLinks = [...new Set(links
    .map((a) => decodeURIComponent(a.getAttribute('href').slice(1)))
    .filter((id) => document.getElementById(id) === null && document.getElementsByName(id).length === 0))];
  // The parser keeps unknown attributes, so a position left unrewritten
  // shows as an "a" element with filepos and no href.
  const unlinked = [...document.querySelectorAll('a[filepos]')]
    .filter((a) => !a.hasAttribute('href'))
    .map((a) => a.outerHTML.slice(0, 80));
  return { ...basics, links: links.length, deadLinks, unlinked };
}

// Runs inside the page: every <audio> and <video> with the source it chose
// (its src, or that of its first <source>), and whether the browser can
// play the file's type; waits for each playable one's metadata or error.
async function inspectMedia() {
  const types = { mp3: 'audio/mpeg', m4a: 'audio/mp4', mp4: 'video/mp4', wav: 'audio/wav', ogg: 'audio/ogg' };
  const found = [];
  for (const el of document.querySelectorAll('audio, video')) {
    const source = el.getAttribute('src') !== null ? el : el.querySelector('source[src]');
    if (!source) {
      found.push({ tag: el.tagName.toLowerCase(), src: null });
      continue;
    }
    const src = source.getAttribute('src');
    const ext = src.split('.').pop().toLowerCase();
    const canPlay = types[ext] ? el.canPlayType(types[ext]) !== '' : false;
    if (canPlay && el.readyState < 1 && !el.error) {
      el.preload = 'metadata';
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, 10000);
        const done = () => { clearTimeout(timer); resolve(); };
        el.addEventListener('loadedmetadata', done, { once: true });
        el.addEventListener('error', done, { once: true });
        source.addEventListener('error', done, { once: true });
        el.load();
      });
    }
    found.push({ tag: el.tagName.toLowerCase(), src, canPlay, readyState: el.readyState,
                 error: el.error ? el.error.code : null });
  }
  return found;
}

const WORD_SPACE = /[ \t\n\r\f]+/;

function wordsOf(text) {
  return text.split(WORD_SPACE).filter((w) => w !== '');
}

// Where two word lists first part, for the report.
function firstDifference(got, want) {
  let i = 0;
  while (i < got.length && i < want.length && got[i] === want[i]) ++i;
  const show = (words) => JSON.stringify(words.slice(Math.max(0, i - 3), i + 3).join(' '));
  return `${got.length} words, not ${want.length}; they part at word ${i}: ${show(got)} against ${show(want)}`;
}

function openAndRead(devtools, file, expression) {
  return inNewTab(devtools, async (sessionId) => {
    await navigate(devtools, sessionId, file);
    return evaluate(devtools, sessionId, expression);
  });
}

// The reference's words: the plain text split, or the book's own markup
// as the browser shows it.
async function referenceWords(devtools, file, opts) {
  const name = path.basename(file).replace(/\.[^.]*$/, '');
  const refFile = path.join(opts.reference, `${name}.ref.json`);
  if (!fs.existsSync(refFile)) throw new Error(`no reference ${refFile}`);
  const ref = JSON.parse(fs.readFileSync(refFile, 'utf8'));
  if (ref.kind === 'plain') return wordsOf(ref.text);
  const text = await openAndRead(devtools, path.join(opts.reference, ref.page),
    'document.body ? document.body.innerText : ""');
  return wordsOf(text);
}

async function mediaProblems(devtools, file, opts) {
  const problems = [];
  const media = await openAndRead(devtools, file, `(${inspectMedia.toString()})()`);
  const withSource = media.filter((m) => m.src !== null);
  if (withSource.length !== opts.media) {
    problems.push(`${withSource.length} sound and video elements with a source, not ${opts.media}`);
  }
  for (const m of media) {
    if (m.src === null) {
      problems.push(`<${m.tag}> without a source`);
      continue;
    }
    const target = path.resolve(path.dirname(file), decodeURIComponent(m.src));
    if (!fs.existsSync(target) || fs.statSync(target).size === 0) {
      problems.push(`<${m.tag}> names "${m.src}", which is not there`);
    } else if (m.canPlay && m.readyState < 1) {
      problems.push(`<${m.tag}> "${m.src}" did not load (readyState ${m.readyState}, error ${m.error})`);
    }
  }
  return { problems, media };
}

// The bytes every converted file begins with: the UTF-8 byte order mark,
// which HTML parsers honour, then the XML declaration, which they do not.
const FILE_START = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]),
  Buffer.from('<?xml version="1.0" encoding="UTF-8"?>')]);

function fileStart(file) {
  const fd = fs.openSync(file, 'r');
  try {
    const head = Buffer.alloc(FILE_START.length);
    const n = fs.readSync(fd, head, 0, head.length, 0);
    return head.subarray(0, n);
  } finally {
    fs.closeSync(fd);
  }
}

// Signs of UTF-8 read as a single-byte code page, and of undecodable bytes.
const MOJIBAKE = /[\u00c2\u00c3](?![A-Za-z0-9 \n])|\u00e2\u20ac|\ufffd/;

// What both kinds of page are checked for: the number of pictures asked
// for, each loaded; the expected words shown, and no sign of text decoded
// wrongly.
function pictureProblems(page, opts) {
  const problems = [];
  if (opts.images !== null && page.images !== opts.images) {
    problems.push(`${page.images} pictures in the page, not ${opts.images}`);
  }
  for (const src of page.brokenImages) problems.push(`picture did not load: "${src}"`);
  return problems;
}

function textProblems(page, opts) {
  const problems = [];
  for (const words of opts.expect) {
    if (!page.text.includes(words)) problems.push(`text does not show "${words}"`);
  }
  const bad = page.text.match(MOJIBAKE);
  if (bad) {
    const at = Math.max(0, bad.index - 30);
    problems.push(`text holds wrongly decoded characters: "${page.text.slice(at, bad.index + 30)}"`);
  }
  return problems;
}

function checkPage(devtools, file, opts) {
  return inNewTab(devtools, async (sessionId) => {
    await devtools.send('Emulation.setDeviceMetricsOverride',
      { width: 800, height: 1000, deviceScaleFactor: 1, mobile: false }, sessionId);
    await devtools.send('Emulation.setScrollbarsHidden', { hidden: true }, sessionId);
    await navigate(devtools, sessionId, file);
    const page = await evaluate(devtools, sessionId, inspection(inspectPage));

    const problems = [];
    const demandContent = opts.reference === null && opts.media === null;
    if (page.charset !== 'UTF-8') problems.push(`read as ${page.charset}, not UTF-8`);
    if (demandContent && page.images === 0) problems.push('no pictures in the page');
    problems.push(...pictureProblems(page, opts));
    if (demandContent && page.links === 0) problems.push('no internal links in the page');
    for (const id of page.deadLinks) problems.push(`link to #${id}, which is not there`);
    for (const tag of page.unlinked) problems.push(`filepos without href: ${tag}`);
    for (const id of page.duplicateIds) problems.push(`id given more than once: ${id}`);
    const head = fileStart(file);
    if (!head.equals(FILE_START)) {
      problems.push(`file does not begin with the byte order mark and the XML declaration: ${JSON.stringify(head.toString('latin1'))}`);
    }
    problems.push(...textProblems(page, opts));
    if (opts.reference !== null) {
      const want = await referenceWords(devtools, file, opts);
      const got = wordsOf(page.text);
      if (got.length !== want.length || got.some((w, i) => w !== want[i])) problems.push(firstDifference(got, want));
      if (page.text.includes('\ufffd')) problems.push('text holds U+FFFD');
      page.words = got.length;
    }
    if (opts.media !== null) {
      const m = await mediaProblems(devtools, file, opts);
      problems.push(...m.problems);
      page.media = m.media;
    }

    page.tocEntries = await checkToc(devtools, sessionId, file, opts, problems);
    if (opts.screenshotOf && path.resolve(opts.screenshotOf) === path.resolve(file)) {
      const shot = await devtools.send('Page.captureScreenshot', { format: 'png' }, sessionId);
      fs.mkdirSync(path.dirname(path.resolve(opts.screenshot)), { recursive: true });
      fs.writeFileSync(opts.screenshot, Buffer.from(shot.data, 'base64'));
    }
    return { page, problems };
  });
}

// Pages converted from the newer format: one document made of many parts.
// Runs inside the page: links to ids (every internal link lands on an
// element with that id), the chapter heading's computed colour (the
// stylesheet applied), and references of the kindle: URL forms left in the
// markup.
function inspectKf8Page(basics) {
  const links = [...document.querySelectorAll('a[href^="#"]')];
  const deadLinks = [...new Set(links
    .map((a) => decodeURIComponent(a.getAttribute('href').slice(1)))
    .filter((id) => document.getElementById(id) === null))];
  const heading = document.getElementById('ch1') || document.querySelector('h2');
  const kf8Refs = [...document.querySelectorAll('[href^="kindle:"], [src^="kindle:"]')]
    .map((el) => el.outerHTML.slice(0, 80));
  return {
    ...basics,
    links: links.length,
    deadLinks,
    headingColour: heading ? getComputedStyle(heading).color : null,
    kf8Refs,
    htmlCount: document.getElementsByTagName('html').length,
    bodyCount: document.getElementsByTagName('body').length,
    styleElements: document.querySelectorAll('style').length,
    styleSheets: [...document.styleSheets].filter((sheet) => sheet.ownerNode && sheet.ownerNode.tagName.toLowerCase() === 'style').length,
  };
}

function checkKf8Page(devtools, file, opts) {
  return inNewTab(devtools, async (sessionId) => {
    await navigate(devtools, sessionId, file);
    const page = await evaluate(devtools, sessionId, inspection(inspectKf8Page));

    const problems = [];
    if (page.charset !== 'UTF-8') problems.push(`read as ${page.charset}, not UTF-8`);
    if (page.htmlCount !== 1 || page.bodyCount !== 1) {
      problems.push(`${page.htmlCount} html and ${page.bodyCount} body elements, not one each`);
    }
    problems.push(...pictureProblems(page, opts));
    if (page.links === 0 && !opts.linksOptional) problems.push('no internal links in the page');
    for (const id of page.deadLinks) problems.push(`link to #${id}, which no element carries`);
    for (const id of page.duplicateIds) problems.push(`id given more than once: ${id}`);
    for (const tag of page.kf8Refs) problems.push(`kindle: reference left: ${tag}`);
    if (page.styleSheets !== page.styleElements) {
      problems.push(`${page.styleElements} style elements but ${page.styleSheets} stylesheets: a stylesheet did not apply`);
    }
    page.tocEntries = await checkToc(devtools, sessionId, file, opts, problems);
    if (opts.headingColour && page.headingColour !== opts.headingColour) {
      problems.push(`chapter heading coloured ${page.headingColour}, not ${opts.headingColour}: the stylesheet did not apply`);
    }
    problems.push(...textProblems(page, opts));
    return { page, problems };
  });
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const { devtools, stop } = await launch();
  let failed = 0;
  try {
    for (const file of opts.pages) {
      const name = path.basename(file);
      try {
        const check = opts.tocOnly ? checkTocPage : opts.kf8 ? checkKf8Page : checkPage;
        const { page, problems } = await check(devtools, file, opts);
        let counts = `${page.images} pictures, ${page.links} internal links`;
        if (opts.toc) counts += `, ${page.tocEntries} contents entries`;
        if (page.words !== undefined) counts += `, ${page.words} words as the book's`;
        if (page.media !== undefined) {
          counts += `, media ${page.media.map((m) => `${m.src}${m.canPlay ? ` (readyState ${m.readyState})` : ' (type not playable here)'}`).join(', ')}`;
        }
        if (problems.length === 0) {
          console.log(`ok      ${name}: ${counts}, all loaded and found, text as expected`);
        } else {
          ++failed;
          console.log(`FAILED  ${name}: ${counts}`);
          for (const p of problems) console.log(`        ${p}`);
        }
      } catch (err) {
        ++failed;
        console.log(`FAILED  ${name}: ${err.message}`);
      }
    }
  } finally {
    await stop();
  }
  if (opts.screenshot && !fs.existsSync(opts.screenshot)) {
    console.log(`FAILED  no screenshot: ${opts.screenshotOf} was not among the pages`);
    ++failed;
  }
  console.log(`browser: ${opts.pages.length - failed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

main().catch((err) => {
  console.error(`browser check: ${err.stack || err}`);
  process.exitCode = 1;
});
