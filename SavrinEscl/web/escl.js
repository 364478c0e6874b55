// The scanner's eSCL resources: what it offers, its state, and the scan
// settings of a job. Elements are matched by their local name so that any
// namespace prefix the server chooses reads the same.
(function (S) {
  'use strict';
  const NS_SCAN = 'http://schemas.hp.com/imaging/escl/2011/05/03';
  const NS_PWG = 'http://www.pwg.org/schemas/2010/12/sm';
  const BASE = 'eSCL/';

  function parseXml(text) {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    if (doc.getElementsByTagName('parsererror').length) throw new Error('malformed XML');
    return doc;
  }
  function all(node, name) {
    if (!node) return [];
    return Array.from(node.getElementsByTagName('*')).filter((e) => e.localName === name);
  }
  function first(node, name) { return all(node, name)[0] || null; }
  function text(node, name) {
    const e = first(node, name);
    return e ? e.textContent.trim() : '';
  }
  function unique(list) { return Array.from(new Set(list.filter((v) => v !== ''))); }

  // What one input source's capabilities allow: the union of its profiles.
  function inputCaps(node) {
    if (!node) return null;
    const formats = unique(all(node, 'DocumentFormatExt').concat(all(node, 'DocumentFormat'))
      .map((e) => e.textContent.trim().toLowerCase()));
    const resolutions = unique(all(node, 'DiscreteResolution').map((r) => text(r, 'XResolution')))
      .map(Number).filter((n) => n > 0).sort((a, b) => a - b);
    return { colorModes: unique(all(node, 'ColorMode').map((e) => e.textContent.trim())), formats, resolutions };
  }

  S.parseCapabilities = function (xml) {
    const doc = parseXml(xml);
    const adf = first(doc, 'Adf');
    const caps = {
      version: text(doc, 'Version') || '2.0',
      makeAndModel: text(doc, 'MakeAndModel'),
      simplex: inputCaps(first(adf, 'AdfSimplexInputCaps')),
      duplex: inputCaps(first(adf, 'AdfDuplexInputCaps')),
    };
    if (!caps.duplex && adf && all(adf, 'AdfOption').some((o) => o.textContent.trim() === 'Duplex')) {
      caps.duplex = caps.simplex;
    }
    return caps;
  };

  S.parseStatus = function (xml) {
    const doc = parseXml(xml);
    const root = doc.documentElement;
    // The scanner's own state, not one of a job's (those sit inside JobInfo).
    const own = (name) => {
      const e = Array.from(root.children).find((c) => c.localName === name);
      return e ? e.textContent.trim() : '';
    };
    const jobs = all(doc, 'JobInfo').map((j) => ({
      uri: text(j, 'JobUri'),
      state: text(j, 'JobState'),
      reasons: all(j, 'JobStateReason').map((e) => e.textContent.trim()),
      imagesCompleted: Number(text(j, 'ImagesCompleted')) || 0,
    }));
    return { state: own('State'), adfState: own('AdfState'), jobs };
  };

  function escapeXml(s) {
    return String(s).replace(/[<>&'"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;' }[c]));
  }

  // settings: { duplex, colorMode, resolution, format, version }
  S.scanSettingsXml = function (s) {
    const e = escapeXml;
    return '<?xml version="1.0" encoding="UTF-8"?>\n' +
      `<scan:ScanSettings xmlns:scan="${NS_SCAN}" xmlns:pwg="${NS_PWG}">\n` +
      `  <pwg:Version>${e(s.version)}</pwg:Version>\n` +
      '  <scan:Intent>Document</scan:Intent>\n' +
      '  <pwg:InputSource>Feeder</pwg:InputSource>\n' +
      `  <scan:ColorMode>${e(s.colorMode)}</scan:ColorMode>\n` +
      `  <scan:XResolution>${e(s.resolution)}</scan:XResolution>\n` +
      `  <scan:YResolution>${e(s.resolution)}</scan:YResolution>\n` +
      `  <pwg:DocumentFormat>${e(s.format)}</pwg:DocumentFormat>\n` +
      `  <scan:DocumentFormatExt>${e(s.format)}</scan:DocumentFormatExt>\n` +
      `  <scan:Duplex>${s.duplex ? 'true' : 'false'}</scan:Duplex>\n` +
      '</scan:ScanSettings>\n';
  };

  // A job's path on this server, whatever host the Location header names.
  S.jobPath = function (location) {
    return new URL(location, window.location.href).pathname.replace(/\/+$/, '');
  };

  S.escl = {
    capabilities: () => fetch(BASE + 'ScannerCapabilities', { cache: 'no-store' }),
    status: (signal) => fetch(BASE + 'ScannerStatus', { cache: 'no-store', signal }),
    startJob: (xml) => fetch(BASE + 'ScanJobs', {
      method: 'POST', headers: { 'Content-Type': 'text/xml' }, body: xml, cache: 'no-store' }),
    nextDocument: (job, signal) => fetch(job + '/NextDocument', { cache: 'no-store', signal }),
    cancelJob: (job) => fetch(job, { method: 'DELETE', cache: 'no-store' }),
  };
})(window.Savrin = window.Savrin || {});
