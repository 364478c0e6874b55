// The scan page: choices from the scanner's capabilities, its live state,
// one job at a time with each page shown as it arrives, cancel, downloads.
(function (S) {
  'use strict';
  const t = S.t;
  const $ = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const STATUS_EVERY_MS = 1000;
  const STATUS_GIVE_UP_MS = 5000;   // a status answer later than this counts as a lost connection
  const NOT_READY_RETRY_MS = 500;   // NextDocument said 503: the page is not there yet
  const LOST_RETRIES = 5;
  const THUMB_WIDTH = 240;           // failed NextDocument requests in a row before the job is given up

  const MODES = [['RGB24', 'modeColor'], ['Grayscale8', 'modeGrey'], ['BlackAndWhite1', 'modeBw']];
  const FORMATS = [['pdf', 'PDF', 'image/jpeg'], ['jpeg', 'JPEG', 'image/jpeg'], ['png', 'PNG', 'image/png']];
  const EXTENSIONS = { 'image/jpeg': 'jpg', 'image/png': 'png', 'application/pdf': 'pdf' };
  const ADF = {
    ScannerAdfLoaded: ['loaded', 'adfLoaded', 'ok'], ScannerAdfEmpty: ['empty', 'adfEmpty', 'warn'],
    ScannerAdfJam: ['jam', 'adfJam', 'error'], ScannerAdfDoorOpen: ['door', 'adfDoorOpen', 'error'],
    ScannerAdfHatchOpen: ['door', 'adfDoorOpen', 'error'], ScannerAdfProcessing: ['processing', 'adfProcessing', 'ok'],
  };
  const STATES = { Idle: 'stateIdle', Processing: 'stateProcessing', Testing: 'stateTesting', Stopped: 'stateStopped', Down: 'stateDown' };

  // phase: loading -> idle -> starting -> scanning [-> cancelling] -> idle
  const app = { caps: null, phase: 'loading', job: null, jobAbort: null, cancelRequested: false, pages: [], urls: [] };

  function setPhase(phase) {
    app.phase = phase;
    document.body.dataset.phase = phase;
    const busy = phase !== 'idle';
    $('scan').disabled = busy;
    $('cancel').disabled = !(phase === 'starting' || phase === 'scanning');
    for (const id of ['source', 'mode', 'resolution', 'format']) $(id).disabled = busy;
    updateDownloads();
  }

  function say(kind, text, code) {
    const m = $('message');
    m.dataset.kind = kind;
    m.dataset.code = code || '';
    m.textContent = text;
  }

  // ---- choices --------------------------------------------------------

  function fillSelect(select, options, wanted) {
    const keep = wanted !== undefined ? wanted : select.value;
    select.replaceChildren(...options.map(([value, label]) => new Option(label, value)));
    if (options.some(([value]) => value === keep)) select.value = keep;
  }

  function sourceCaps() {
    return ($('source').value === 'duplex' && app.caps.duplex) || app.caps.simplex || app.caps.duplex;
  }

  function fillChoices(saved) {
    const sources = [];
    if (app.caps.simplex) sources.push(['simplex', t.sourceSimplex]);
    if (app.caps.duplex) sources.push(['duplex', t.sourceDuplex]);
    fillSelect($('source'), sources, saved.source || 'duplex');
    fillSourceChoices({ mode: saved.mode || 'RGB24', resolution: saved.resolution || '300', format: saved.format || 'pdf' });
  }

  function fillSourceChoices(saved) {
    const c = sourceCaps();
    fillSelect($('mode'), MODES.filter(([m]) => c.colorModes.includes(m)).map(([m, key]) => [m, t[key]]), saved.mode);
    fillSelect($('resolution'), c.resolutions.map((r) => [String(r), String(r)]), saved.resolution);
    fillSelect($('format'), FORMATS.filter(([, , mime]) => c.formats.includes(mime)).map(([f, label]) => [f, label]), saved.format);
    showFormatNote();
  }

  function showFormatNote() { $('format-note').hidden = $('format').value !== 'pdf'; }

  function chosenSettings() {
    const format = FORMATS.find(([f]) => f === $('format').value);
    return {
      version: app.caps.version, duplex: $('source').value === 'duplex', colorMode: $('mode').value,
      resolution: Number($('resolution').value), format: format[2], wantsPdf: format[0] === 'pdf',
    };
  }

  function remember() {
    const choice = {};
    for (const id of ['source', 'mode', 'resolution', 'format']) choice[id] = $(id).value;
    try { localStorage.setItem('savrin.choice', JSON.stringify(choice)); } catch (e) { /* private mode */ }
  }
  function remembered() {
    try { return JSON.parse(localStorage.getItem('savrin.choice')) || {}; } catch (e) { return {}; }
  }

  async function loadCapabilities() {
    for (;;) {
      try {
        const res = await S.escl.capabilities();
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        app.caps = S.parseCapabilities(await res.text());
        if (!app.caps.simplex && !app.caps.duplex) throw new Error('no feeder');
        $('model').textContent = app.caps.makeAndModel;
        fillChoices(remembered());
        say('info', '', '');
        setPhase('idle');
        return;
      } catch (e) {
        say('error', t.errCaps, 'capabilities');
        await sleep(3000);
      }
    }
  }

  // ---- live state -----------------------------------------------------

  function statusText(el, text, level) {
    el.textContent = text;
    el.dataset.level = level || '';
  }

  function showStatus(st) {
    const box = $('status');
    box.dataset.connection = 'up';
    box.dataset.state = st.state;
    statusText($('status-state'), t[STATES[st.state]] || st.state, st.state === 'Down' || st.state === 'Stopped' ? 'error' : '');
    const adf = ADF[st.adfState];
    box.dataset.adf = adf ? adf[0] : (st.adfState ? 'other' : '');
    statusText($('status-adf'), adf ? t[adf[1]] : (st.adfState ? t.adfOther(st.adfState) : ''), adf ? adf[2] : '');
    const running = st.jobs.filter((j) => j.state === 'Processing' || j.state === 'Pending');
    // While our job is being created its name is not known yet: a running job is then ours.
    const other = app.phase !== 'starting' && running.some((j) => !app.job || S.jobPath(j.uri) !== app.job) ||
      (st.state === 'Processing' && !running.length && app.phase === 'idle');
    box.dataset.busy = other ? 'other' : '';
    statusText($('status-busy'), other ? t.busyOther : '', other ? 'warn' : '');
  }

  function showConnectionLost() {
    const box = $('status');
    box.dataset.connection = 'lost';
    statusText($('status-state'), t.connectionLost, 'error');
    statusText($('status-adf'), '');
    statusText($('status-busy'), '');
  }

  async function readStatus() {
    const ctrl = new AbortController();
    const timer = setTimeout(() => ctrl.abort(), STATUS_GIVE_UP_MS);
    try {
      const res = await S.escl.status(ctrl.signal);
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      return S.parseStatus(await res.text());
    } finally {
      clearTimeout(timer);
    }
  }

  async function pollStatus() {
    for (;;) {
      try { showStatus(await readStatus()); } catch (e) { showConnectionLost(); }
      await sleep(STATUS_EVERY_MS);
    }
  }

  // Why the scanner refused or stopped, in words, from its state; null when it names nothing.
  async function scannerReason() {
    try {
      const st = await readStatus();
      showStatus(st);
      const adf = ADF[st.adfState];
      if (adf && (adf[2] === 'error' || adf[0] === 'empty')) return { code: adf[0], text: t[adf[1]], status: st };
      return { code: '', text: '', status: st };
    } catch (e) {
      return { code: 'connection', text: t.connectionLost, status: null };
    }
  }

  // ---- pages ----------------------------------------------------------

  function clearPages() {
    for (const url of app.urls) URL.revokeObjectURL(url);
    app.urls = [];
    app.pages = [];
    $('pages').replaceChildren();
    showPageCount();
  }

  function showPageCount() {
    $('page-count').textContent = app.pages.length ? t.pageCount(app.pages.length) : '';
    $('no-pages').hidden = app.pages.length > 0;
    updateDownloads();
  }

  // Duplex pages come front, back, front, ...: a page's sheet and side follow from its number.
  function addPage(bytes, type, settings) {
    const number = app.pages.length + 1;
    const sheet = settings.duplex ? Math.ceil(number / 2) : number;
    const front = !settings.duplex || number % 2 === 1;
    const page = { number, sheet, front, bytes, type, dpi: settings.resolution };
    app.pages.push(page);

    const url = URL.createObjectURL(new Blob([bytes], { type }));
    app.urls.push(url);
    const caption = `${t.page(number)} · ${t.sheetSide(sheet, front)}`;
    const item = document.createElement('li');
    item.dataset.page = number;
    item.dataset.side = front ? 'front' : 'back';
    const link = Object.assign(document.createElement('a'), { href: url, target: '_blank', rel: 'noopener' });
    link.setAttribute('aria-label', caption);
    const thumb = document.createElement('canvas');
    thumb.setAttribute('role', 'img');
    thumb.setAttribute('aria-label', caption);
    link.append(thumb);
    drawThumbnail(bytes, type, thumb);
    const label = Object.assign(document.createElement('span'), { textContent: caption });
    item.append(link, label);
    $('pages').append(item);
    showPageCount();
  }

  // A small picture of the page: the full image is decoded once and not kept,
  // so that a long scan at 600 dpi does not hold every page decoded.
  async function drawThumbnail(bytes, type, canvas) {
    try {
      const bitmap = await createImageBitmap(new Blob([bytes], { type }), { resizeWidth: THUMB_WIDTH, resizeQuality: 'medium' });
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      canvas.getContext('2d').drawImage(bitmap, 0, 0);
      bitmap.close();
      canvas.dataset.drawn = 'yes';
    } catch (e) {
      canvas.dataset.drawn = 'failed';
    }
  }

  function updateDownloads() {
    const idle = app.phase === 'idle' || app.phase === 'loading';
    const any = app.pages.length > 0;
    $('download-zip').disabled = !(idle && any);
    $('download-pdf').disabled = !(idle && any && app.pages.every((p) => S.pdfCanHold(p.bytes)));
  }

  // ---- the job --------------------------------------------------------

  async function startScan(event) {
    if (event) event.preventDefault();
    if (app.phase !== 'idle') return;
    remember();
    const settings = chosenSettings();
    clearPages();
    app.cancelRequested = false;
    app.job = null;
    setPhase('starting');
    say('info', t.scanning, 'scanning');
    let res;
    try {
      res = await S.escl.startJob(S.scanSettingsXml(settings));
    } catch (e) {
      return endJob('error', t.connectionLost, 'connection');
    }
    if (res.status === 409 || res.status === 503) {
      const why = await scannerReason();
      if (res.status === 503) return endJob('error', t.errBusy, 'busy');
      if (why.code && why.code !== 'empty') return endJob('error', why.text, why.code);
      return endJob('error', t.errNoPaper, 'empty');
    }
    const location = res.headers.get('Location');
    if (!res.ok || !location) return endJob('error', t.errStart(res.ok ? 'Location?' : `HTTP ${res.status}`), 'start');
    app.job = S.jobPath(location);
    if (app.cancelRequested) return cancelJob();
    setPhase('scanning');
    await receivePages(settings);
  }

  async function receivePages(settings) {
    let failures = 0;
    while (app.phase === 'scanning') {
      const ctrl = new AbortController();
      app.jobAbort = ctrl;
      let res, bytes;
      try {
        res = await S.escl.nextDocument(app.job, ctrl.signal);
        if (res.status === 200) bytes = new Uint8Array(await res.arrayBuffer());
      } catch (e) {
        if (app.phase !== 'scanning') return;
        if (++failures >= LOST_RETRIES) return endJob('error', t.connectionLost, 'connection');
        await sleep(1000);
        continue;
      }
      if (app.phase !== 'scanning') return;
      failures = 0;
      if (res.status === 200) {
        const type = (res.headers.get('Content-Type') || settings.format).split(';')[0].trim();
        addPage(bytes, type, settings);
      } else if (res.status === 503) {
        await sleep(NOT_READY_RETRY_MS);
      } else if (res.status === 404) {
        return finishJob();
      } else {
        const why = await scannerReason();
        return endJob('error', t.errPage(why.text || `HTTP ${res.status}`), why.code || 'page');
      }
    }
  }

  // No more pages: the job ended. The scanner's state tells whether it stopped on an error.
  async function finishJob() {
    const why = await scannerReason();
    const ours = why.status && why.status.jobs.find((j) => S.jobPath(j.uri) === app.job);
    if (why.code && why.code !== 'empty') return endJob('error', t.errStopped(why.text), why.code);
    if (ours && ours.state === 'Aborted') {
      return endJob('error', t.errStopped(ours.reasons.join(', ') || ours.state), 'aborted');
    }
    endJob('done', t.done, 'done');
  }

  async function cancelJob() {
    if (app.phase === 'starting' && !app.job) {
      app.cancelRequested = true; // the job is cancelled as soon as it has a name
      return;
    }
    if (!app.job) return;
    setPhase('cancelling');
    say('info', t.cancelling, 'cancelling');
    if (app.jobAbort) app.jobAbort.abort();
    try {
      await S.escl.cancelJob(app.job);
    } catch (e) {
      return endJob('error', t.connectionLost, 'connection');
    }
    endJob('cancelled', t.cancelled, 'cancelled');
  }

  function endJob(how, text, code) {
    app.jobAbort = null;
    say(how === 'error' ? 'error' : 'info', text, code);
    document.body.dataset.lastJob = how;
    setPhase('idle');
  }

  // ---- downloads ------------------------------------------------------

  function stamp() {
    const d = new Date();
    const two = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
  }

  function save(blob, name) {
    const url = URL.createObjectURL(blob);
    const a = Object.assign(document.createElement('a'), { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function pageFileName(p) {
    const n = String(p.number).padStart(3, '0');
    return `page-${n}-sheet-${p.sheet}-${p.front ? 'front' : 'back'}.${EXTENSIONS[p.type] || 'bin'}`;
  }

  function downloadPdf() {
    try {
      save(S.makePdf(app.pages.map((p) => ({ bytes: p.bytes, dpi: p.dpi }))), `scan-${stamp()}.pdf`);
    } catch (e) {
      say('error', t.errPdfPages, 'pdf');
    }
  }

  function downloadZip() {
    try {
      save(S.makeZip(app.pages.map((p) => ({ name: pageFileName(p), bytes: p.bytes }))), `scan-${stamp()}.zip`);
    } catch (e) {
      say('error', t.errZipTooLarge, 'zip');
    }
  }

  // ---- start ----------------------------------------------------------

  function start() {
    S.applyTexts(document);
    $('settings').addEventListener('submit', startScan);
    $('cancel').addEventListener('click', cancelJob);
    $('source').addEventListener('change', () => fillSourceChoices({}));  // keeps what the new source allows
    $('format').addEventListener('change', showFormatNote);
    $('download-pdf').addEventListener('click', downloadPdf);
    $('download-zip').addEventListener('click', downloadZip);
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !$('cancel').disabled) cancelJob(); });
    showPageCount();
    setPhase('loading');
    loadCapabilities();
    pollStatus();
  }

  S.app = app; // for a look from the browser's console
  start();
})(window.Savrin = window.Savrin || {});
