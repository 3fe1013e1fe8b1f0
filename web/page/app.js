// The drivehost web page: the state object from /api/state and the event
// stream, actions through the JSON API with the session's token.
'use strict';

const page = {
  token: '',
  state: null,
  folder: '',
  searchTimer: 0,
  events: null,
  traceLines: 0,
  printerType: null,
  printerSuggestion: '',
};
const cMaxTraceLines = 500;

const $ = (id) => document.getElementById(id);

function showMessage(text, ok) {
  const box = $('message');
  box.textContent = text;
  box.classList.toggle('ok', !!ok);
  box.hidden = false;
  clearTimeout(showMessage.timer);
  showMessage.timer = setTimeout(() => { box.hidden = true; }, ok ? 2500 : 8000);
}

async function api(method, path, body, extra) {
  const options = { method, headers: {}, credentials: 'same-origin' };
  if (method !== 'GET') {
    options.headers['X-CSRF-Token'] = page.token;
  }
  if (body instanceof Blob) {
    options.body = body;
  } else if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  Object.assign(options, extra || {});
  const response = await fetch(path, options);
  let data = null;
  const type = response.headers.get('Content-Type') || '';
  if (type.startsWith('application/json')) {
    data = await response.json();
  }
  if (data && data.state) {
    render(data.state);
  }
  return { status: response.status, ok: response.ok, data };
}

// Runs an action; a refusal is shown. Returns the answer.
async function act(method, path, body) {
  const answer = await api(method, path, body);
  if (!answer.ok && answer.status !== 409) {
    showMessage((answer.data && answer.data.error) || ('error ' + answer.status));
  }
  return answer;
}

function encodePath(path) {
  return path.split('/').map(encodeURIComponent).join('/');
}

function driveName(n) { return 'D' + n + ':'; }

function render(state) {
  page.state = state;
  $('version').textContent = state.version;
  const bus = state.bus;
  const dot = $('bus-dot');
  dot.classList.toggle('up', bus.connected === true);
  dot.classList.toggle('down', bus.connected === false);
  $('bus-text').textContent = bus.kind + ' ' + bus.device +
    (bus.connected === null ? '' : bus.connected ? ' connected' : ' not connected') +
    (bus.lastRate ? ', ' + bus.lastRate + ' bit/s' : '');
  renderDrives(state.drives);
  renderPrinter(state.printer);
  const s = state.settings;
  $('speed').value = String(s.speed);
  $('xf551').checked = s.xf551;
  $('trace-level').value = String(s.traceLevel);
  $('autosave').checked = !!s.autosave;
  $('autosave').disabled = s.autosave === null;
}

function renderDrives(drives) {
  const box = $('drives');
  const template = $('drive-template');
  while (box.children.length < drives.length) {
    const node = template.content.firstElementChild.cloneNode(true);
    const n = box.children.length + 1;
    node.dataset.drive = String(n);
    node.id = 'drive-' + n;
    const swap = node.querySelector('[data-act=exchange]');
    for (let m = 1; m <= 8; m++) {
      if (m !== n) {
        const option = document.createElement('option');
        option.value = String(m);
        option.textContent = 'with ' + driveName(m);
        swap.appendChild(option);
      }
    }
    box.appendChild(node);
  }
  drives.forEach((d, i) => {
    const node = box.children[i];
    node.classList.toggle('empty', !d.loaded);
    node.querySelector('.drive-name').textContent = driveName(d.drive);
    const file = node.querySelector('.drive-file');
    const info = node.querySelector('.drive-info');
    info.textContent = '';
    if (!d.loaded) {
      file.textContent = 'empty';
      file.title = '';
      return;
    }
    const shown = d.kind === 'virtual' ? (d.directory !== null ? d.directory + '/' : d.file)
      : (d.path !== null ? d.path : (d.file || '(no file)'));
    file.textContent = shown;
    file.title = d.file || '';
    info.append(d.density + ', ' + d.sectors + ' sectors of ' + d.sectorLength + ' bytes');
    const badge = (cls, text) => {
      const b = document.createElement('span');
      b.className = 'badge ' + cls;
      b.textContent = text;
      info.appendChild(b);
    };
    if (d.kind === 'virtual') badge('virtual', 'virtual');
    if (d.kind === 'timed') badge('timed', 'timed');
    if (d.protected) badge('wp', 'write-protected');
    if (d.changed) badge('changed', 'changed');
    node.querySelector('[data-act=protect]').textContent = d.protected ? 'Unprotect' : 'Protect';
  });
}

function renderPrinter(p) {
  const shown = p.model ? p.model + ' -> ' + (p.document || '') : (p.target || '');
  $('printer').textContent = 'P1: ' + (p.installed ? shown + ' (' + p.eol + ', ' + p.status + ')' : 'not installed');
  $('printer-install').hidden = p.installed;
  // A print command's output is the end of what the printer sent it.
  const command = p.installed && !!p.target && p.target.startsWith('|');
  const type = p.installed ? p.documentType : null;
  $('printer-actions').hidden = !p.installed;
  $('printer-view').title = command ? 'the last 64 KiB sent to the print command' : '';
  // A document is shown whole: there is no part of it to clear from the view.
  $('printer-clear').hidden = !!type;
  $('printer-view').textContent = type ? 'View document' : 'View output';
  $('printer-download').textContent = type ? 'Download ' + (type === 'application/pdf' ? 'PDF' : 'SVG') : 'Download';
  if (type !== page.printerType || !p.installed) hidePrinterOutput();
  page.printerType = type;
}

function hidePrinterOutput() {
  $('printer-output').hidden = true;
  $('printer-pdf').hidden = true;
  $('printer-svg').hidden = true;
}

async function showPrinterOutput() {
  const type = page.state && page.state.printer.documentType;
  if (type) {
    // Fetched anew each time: later pages and jobs change the document.
    const frame = $(type === 'application/pdf' ? 'printer-pdf' : 'printer-svg');
    frame.src = '/api/printer/output?view=' + Date.now();
    hidePrinterOutput();
    frame.hidden = false;
    return;
  }
  const response = await fetch('/api/printer/output', { credentials: 'same-origin' });
  const box = $('printer-output');
  if (!response.ok) {
    showMessage('cannot read the printer output');
    return;
  }
  box.textContent = await response.text() || '(nothing printed since the last clear)';
  box.hidden = false;
}

// The printers to install: a text file with an end-of-line conversion, or a
// model of the server's with the document formats it writes.
function fillPrinterKinds(models) {
  const select = $('printer-kind');
  const add = (value, text, file) => {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    option.dataset.file = file;
    select.appendChild(option);
  };
  for (const eol of ['LF', 'CR+LF', 'CR', 'raw']) add('eol:' + eol, 'text file, ' + eol, 'printer.txt');
  for (const m of models || []) add('model:' + m.name, m.name + ' (' + m.formats.join(', ') + ')', 'printer.' + m.formats[0]);
  suggestPrinterFile();
}

function suggestPrinterFile() {
  const input = $('printer-path');
  const option = $('printer-kind').selectedOptions[0];
  if (!option || (input.value && input.value !== page.printerSuggestion)) return;
  page.printerSuggestion = (page.folder ? page.folder + '/' : '') + option.dataset.file;
  input.value = page.printerSuggestion;
}

async function installPrinter() {
  const kind = $('printer-kind').value;
  const colon = kind.indexOf(':');
  const path = $('printer-path').value.trim();
  const body = { path };
  body[kind.slice(0, colon) === 'model' ? 'model' : 'eol'] = kind.slice(colon + 1);
  let answer = await act('POST', '/api/printer/install', body);
  if (answer.status === 409 && answer.data.error.startsWith('file exists')) {
    if (!confirm(path + ' exists. Replace it?')) return;
    body.overwrite = true;
    answer = await act('POST', '/api/printer/install', body);
  }
  if (answer.status === 409) {
    showMessage(answer.data.error);
  } else if (answer.ok) {
    showMessage('P1: writes ' + path, true);
  }
}

async function driveAction(n, action, value) {
  const d = page.state.drives[n - 1];
  switch (action) {
    case 'unload':
      if (d.changed && !confirm(driveName(n) + ' has unsaved changes. Unload anyway?')) return;
      await act('POST', '/api/drives/' + n + '/unload');
      break;
    case 'protect':
      await act('POST', '/api/drives/' + n + '/protect', { on: !d.protected });
      break;
    case 'save': {
      const answer = await act('POST', '/api/drives/' + n + '/save', {});
      if (answer.ok) showMessage(driveName(n) + ' saved', true);
      break;
    }
    case 'saveas': {
      const suggestion = (page.folder ? page.folder + '/' : '') + (d.path ? d.path.split('/').pop() : 'disk.atr');
      const path = prompt('Save ' + driveName(n) + ' in the library as', suggestion);
      if (!path) return;
      let answer = await act('POST', '/api/drives/' + n + '/save', { path, overwrite: false });
      if (answer.status === 409) {
        if (!confirm(path + ' exists. Replace it?')) return;
        answer = await act('POST', '/api/drives/' + n + '/save', { path, overwrite: true });
      }
      if (answer.ok) {
        showMessage(driveName(n) + ' saved as ' + path, true);
        loadFolder();
      }
      break;
    }
    case 'download':
      window.location.href = '/api/drives/' + n + '/image';
      break;
    case 'create':
      if (!value) return;
      if (d.changed && !confirm(driveName(n) + ' has unsaved changes. Replace it?')) return;
      await act('POST', '/api/drives/' + n + '/create', { density: value });
      break;
    case 'exchange':
      if (!value) return;
      await act('POST', '/api/drives/' + n + '/exchange/' + value);
      break;
  }
}

function size(bytes) {
  return bytes >= 1048576 ? (bytes / 1048576).toFixed(1) + ' MB' : Math.ceil(bytes / 1024) + ' KB';
}

function renderCrumbs() {
  const nav = $('crumbs');
  nav.textContent = '';
  const link = (text, folder) => {
    const a = document.createElement('a');
    a.textContent = text;
    a.addEventListener('click', () => { page.folder = folder; $('search').value = ''; loadFolder(); });
    nav.appendChild(a);
  };
  link('library', '');
  let path = '';
  for (const part of page.folder ? page.folder.split('/') : []) {
    path = path ? path + '/' + part : part;
    nav.append(' / ');
    link(part, path);
  }
}

async function loadFolder() {
  renderCrumbs();
  const search = $('search').value.trim();
  const url = '/api/library/' + encodePath(page.folder) + (search ? '?search=' + encodeURIComponent(search) : '');
  const answer = await api('GET', url);
  const list = $('entries');
  list.textContent = '';
  if (!answer.ok) {
    showMessage((answer.data && answer.data.error) || 'cannot list the folder');
    return;
  }
  for (const entry of answer.data.entries) {
    const li = document.createElement('li');
    li.className = entry.type;
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = search ? entry.path : entry.name;
    li.appendChild(name);
    if (entry.type === 'dir') {
      name.textContent += '/';
      name.addEventListener('click', () => { page.folder = entry.path; $('search').value = ''; loadFolder(); });
    } else {
      const s = document.createElement('span');
      s.className = 'size';
      s.textContent = size(entry.size);
      li.appendChild(s);
      const button = (text, handler) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = text;
        b.addEventListener('click', handler);
        li.appendChild(b);
        return b;
      };
      button('Load', () => loadImage(entry.path)).dataset.path = entry.path;
      button('↓', () => { window.location.href = '/api/library/' + encodePath(entry.path); }).title = 'download';
      button('✕', async () => {
        if (!confirm('Delete ' + entry.path + ' from the library?')) return;
        const answer = await act('DELETE', '/api/library/' + encodePath(entry.path));
        if (answer.ok) loadFolder();
      }).title = 'delete';
    }
    list.appendChild(li);
  }
  if (answer.data.entries.length === 0) {
    const li = document.createElement('li');
    li.className = 'empty';
    li.textContent = search ? 'nothing found' : 'no images here';
    list.appendChild(li);
  }
  if (answer.data.truncated) {
    const li = document.createElement('li');
    li.className = 'empty';
    li.textContent = 'more entries than shown: narrow the search';
    list.appendChild(li);
  }
}

async function loadImage(path) {
  const n = Number($('target-drive').value);
  const d = page.state.drives[n - 1];
  if (d.changed && !confirm(driveName(n) + ' has unsaved changes. Replace it?')) return;
  const answer = await act('POST', '/api/drives/' + n + '/load', { path });
  if (answer.ok) {
    showMessage(path + ' loaded into ' + driveName(n), true);
  }
}

async function uploadFiles(files) {
  for (const file of files) {
    const path = (page.folder ? page.folder + '/' : '') + file.name;
    const url = '/api/library/' + encodePath(path);
    let answer = await act('PUT', url, file);
    if (answer.status === 409) {
      if (!confirm(path + ' exists. Replace it?')) continue;
      answer = await act('PUT', url + '?overwrite=1', file);
    }
    if (answer.ok) showMessage('uploaded ' + path, true);
  }
  loadFolder();
}

function addTrace(line) {
  const box = $('trace');
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  box.append(line + '\n');
  page.traceLines++;
  while (page.traceLines > cMaxTraceLines && box.firstChild) {
    box.removeChild(box.firstChild);
    page.traceLines--;
  }
  if (atEnd) box.scrollTop = box.scrollHeight;
}

function startEvents() {
  if (page.events) page.events.close();
  const events = new EventSource('/api/events');
  page.events = events;
  events.addEventListener('state', (e) => render(JSON.parse(e.data)));
  events.addEventListener('trace', (e) => addTrace(e.data));
  events.onopen = () => { $('live').textContent = 'live'; $('live').classList.add('on'); };
  events.onerror = () => { $('live').textContent = 'reconnecting'; $('live').classList.remove('on'); };
}

async function start() {
  const session = await api('GET', '/api/session');
  if (!session.ok) {
    showMessage((session.data && session.data.error) || 'no session');
    return;
  }
  page.token = session.data.csrf;
  if (!$('printer-kind').options.length) fillPrinterKinds(session.data.printerModels);
  if (!session.data.authenticated) {
    $('login').hidden = false;
    $('main').hidden = true;
    return;
  }
  $('login').hidden = true;
  $('main').hidden = false;
  const state = await api('GET', '/api/state');
  if (state.ok) render(state.data);
  loadFolder();
  startEvents();
}

function wire() {
  const target = $('target-drive');
  for (let n = 1; n <= 8; n++) {
    const option = document.createElement('option');
    option.value = String(n);
    option.textContent = driveName(n);
    target.appendChild(option);
  }
  $('drives').addEventListener('click', (e) => {
    const button = e.target.closest('button[data-act]');
    if (button) driveAction(Number(button.closest('.drive').dataset.drive), button.dataset.act);
  });
  $('drives').addEventListener('change', (e) => {
    const select = e.target.closest('select[data-act]');
    if (!select) return;
    const value = select.value;
    select.value = '';
    driveAction(Number(select.closest('.drive').dataset.drive), select.dataset.act, value);
  });
  $('save-changed').addEventListener('click', async () => {
    const answer = await act('POST', '/api/save-changed');
    if (answer.ok) showMessage('changed images saved', true);
  });
  $('make-virtual').addEventListener('click', async () => {
    const n = Number($('target-drive').value);
    const answer = await act('POST', '/api/drives/' + n + '/virtual', { density: $('virtual-density').value, dir: page.folder });
    if (answer.ok) showMessage(driveName(n) + ' is a virtual drive of ' + (page.folder || 'the library'), true);
  });
  $('search').addEventListener('input', () => {
    clearTimeout(page.searchTimer);
    page.searchTimer = setTimeout(loadFolder, 250);
  });
  $('upload').addEventListener('change', (e) => { uploadFiles(Array.from(e.target.files)); e.target.value = ''; });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    uploadFiles(Array.from(e.dataTransfer.files));
  });
  const setting = (id, read) => $(id).addEventListener('change', () => act('POST', '/api/settings', read()));
  setting('speed', () => ({ speed: Number($('speed').value) }));
  setting('xf551', () => ({ xf551: $('xf551').checked }));
  setting('trace-level', () => ({ traceLevel: Number($('trace-level').value) }));
  setting('autosave', () => ({ autosave: $('autosave').checked }));
  $('printer-view').addEventListener('click', showPrinterOutput);
  $('printer-download').addEventListener('click', () => { window.location.href = '/api/printer/output?all=1'; });
  $('printer-clear').addEventListener('click', async () => {
    const answer = await act('POST', '/api/printer/clear');
    if (answer.ok) showPrinterOutput();
  });
  $('printer-remove').addEventListener('click', () => act('POST', '/api/printer/remove'));
  $('printer-kind').addEventListener('change', suggestPrinterFile);
  $('printer-install').addEventListener('submit', (e) => { e.preventDefault(); installPrinter(); });
  $('trace-clear').addEventListener('click', () => { $('trace').textContent = ''; page.traceLines = 0; });
  $('login-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const answer = await api('POST', '/api/login', { password: $('password').value });
    $('password').value = '';
    if (answer.ok) {
      start();
    } else {
      showMessage((answer.data && answer.data.error) || 'login failed');
    }
  });
}

wire();
start();
