// The page's words: Chinese, as the desktop program says them, and English
// where the browser's language is not Chinese.
(function (S) {
  'use strict';
  const zh = {
    title: '扫描', settings: '扫描设置', source: '扫描面', sourceSimplex: '正面', sourceDuplex: '正反面',
    mode: '图像类型', modeColor: '彩色', modeGrey: '灰度', modeBw: '黑白', resolution: '图像DPI',
    format: '格式', scan: '扫描', cancel: '取消', downloadPdf: '下载PDF', downloadZip: '下载ZIP（全部图像）',
    pages: '扫描图像', noPages: '尚无图像。放入纸张后点击“扫描”。',
    page: (n) => `第 ${n} 页`, sheetSide: (sheet, front) => `第 ${sheet} 张 ${front ? '正面' : '反面'}`,
    pageCount: (n) => `本次扫描：${n} 页`,
    scanner: '扫描仪', loading: '正在连接扫描仪…',
    adfLoaded: '纸张就绪', adfEmpty: '进纸器中没有纸', adfJam: '卡纸！', adfDoorOpen: '上盖开启！',
    adfProcessing: '正在进纸', adfOther: (s) => `进纸器：${s}`,
    stateIdle: '待机', stateProcessing: '正在扫描', stateTesting: '正在自检', stateStopped: '扫描仪已停止',
    stateDown: '设备未连接', busyOther: '扫描仪正被另一位用户使用，请稍候。',
    connectionLost: '与扫描仪的连接中断！正在重试…',
    scanning: '正在扫描…', cancelling: '正在取消…', cancelled: '扫描已取消。', done: '扫描完成。',
    errNoPaper: '进纸器中没有纸，请放入纸张后再扫描。', errBusy: '扫描仪正被另一位用户使用，请稍后再试。',
    errStart: (s) => `扫描未能启动！（${s}）`, errPage: (s) => `扫描中断！（${s}）`,
    errCaps: '无法读取扫描仪的能力，请刷新页面。', errStopped: (s) => `扫描已停止：${s}`,
    errZipTooLarge: '图像太多或太大，无法放入一个ZIP文件。', errPdfPages: 'PDF只能由JPEG图像生成。',
    formatPdfNote: 'PDF：逐页以JPEG扫描，下载时合成PDF。',
  };
  const en = {
    title: 'Scan', settings: 'Scan settings', source: 'Sides', sourceSimplex: 'Front', sourceDuplex: 'Both sides',
    mode: 'Image type', modeColor: 'Colour', modeGrey: 'Grey', modeBw: 'Black and white', resolution: 'Resolution (dpi)',
    format: 'Format', scan: 'Scan', cancel: 'Cancel', downloadPdf: 'Download PDF', downloadZip: 'Download ZIP (all pages)',
    pages: 'Scanned pages', noPages: 'No pages yet. Load paper and press “Scan”.',
    page: (n) => `Page ${n}`, sheetSide: (sheet, front) => `sheet ${sheet} ${front ? 'front' : 'back'}`,
    pageCount: (n) => `This scan: ${n} page(s)`,
    scanner: 'Scanner', loading: 'Connecting to the scanner…',
    adfLoaded: 'Paper loaded', adfEmpty: 'The feeder is empty', adfJam: 'Paper jam!', adfDoorOpen: 'Cover open!',
    adfProcessing: 'Feeding', adfOther: (s) => `Feeder: ${s}`,
    stateIdle: 'Ready', stateProcessing: 'Scanning', stateTesting: 'Testing', stateStopped: 'Scanner stopped',
    stateDown: 'Scanner not connected', busyOther: 'Another user is scanning. Please wait.',
    connectionLost: 'Connection to the scanner lost! Retrying…',
    scanning: 'Scanning…', cancelling: 'Cancelling…', cancelled: 'Scan cancelled.', done: 'Scan finished.',
    errNoPaper: 'The feeder is empty: load paper and scan again.', errBusy: 'Another user is scanning: try again later.',
    errStart: (s) => `The scan could not start! (${s})`, errPage: (s) => `The scan was interrupted! (${s})`,
    errCaps: 'Could not read what the scanner offers: reload the page.', errStopped: (s) => `The scan stopped: ${s}`,
    errZipTooLarge: 'Too many or too large pages for one ZIP file.', errPdfPages: 'A PDF can only be made of JPEG pages.',
    formatPdfNote: 'PDF: pages are scanned as JPEG and put into one PDF when downloaded.',
  };

  function chinese() {
    const langs = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || ''];
    return String(langs[0] || '').toLowerCase().startsWith('zh');
  }

  S.lang = chinese() ? 'zh-CN' : 'en';
  S.t = S.lang === 'zh-CN' ? zh : en;

  // Fills every element that names its text with data-t.
  S.applyTexts = function (root) {
    document.documentElement.lang = S.lang;
    for (const el of root.querySelectorAll('[data-t]')) {
      const v = S.t[el.dataset.t];
      if (typeof v === 'string') el.textContent = v;
    }
  };
})(window.Savrin = window.Savrin || {});
