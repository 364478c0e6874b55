// A PDF of the scanned pages made in the browser: each JPEG goes in
// unchanged (DCTDecode), each PNG's compressed data unchanged (FlateDecode
// with the PNG predictors), one page per image at its size from the scan's
// resolution. Nothing is decoded or encoded again.
(function (S) {
  'use strict';

  const SOF = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

  // Size and colour of a JPEG from its frame header; null when it is none.
  S.jpegInfo = function (b) {
    if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return null;
    let adobe = false;
    let i = 2;
    while (i + 4 <= b.length) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1];
      if (marker === 0xff) { i++; continue; } // fill byte
      if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) { i += 2; continue; }
      if (marker === 0xd9 || marker === 0xda) return null; // image data before any frame header
      const len = (b[i + 2] << 8) | b[i + 3];
      if (len < 2 || i + 2 + len > b.length) return null;
      if (marker === 0xee && len >= 7 && String.fromCharCode(b[i + 4], b[i + 5], b[i + 6], b[i + 7], b[i + 8]) === 'Adobe') adobe = true;
      if (SOF.has(marker) && len >= 8) {
        const height = (b[i + 5] << 8) | b[i + 6];
        const width = (b[i + 7] << 8) | b[i + 8];
        const components = b[i + 9];
        if (!width || !height || b[i + 4] !== 8 || ![1, 3, 4].includes(components)) return null;
        return { width, height, components, adobe };
      }
      i += 2 + len;
    }
    return null;
  };

  function be32(b, i) { return ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0; }

  // Size, colour and the joined compressed data of a grey or RGB PNG that is
  // not interlaced; null for anything else (palette, alpha, interlace).
  S.pngInfo = function (b) {
    const sig = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    if (b.length < 33 || sig.some((v, k) => b[k] !== v)) return null;
    let i = 8, info = null;
    const data = [];
    while (i + 12 <= b.length) {
      const len = be32(b, i);
      const type = String.fromCharCode(b[i + 4], b[i + 5], b[i + 6], b[i + 7]);
      if (i + 12 + len > b.length) return null;
      const body = b.subarray(i + 8, i + 8 + len);
      if (type === 'IHDR') {
        const colorType = body[9];
        if (body[12] !== 0 || (colorType !== 0 && colorType !== 2)) return null;
        info = { width: be32(body, 0), height: be32(body, 4), bits: body[8], colors: colorType === 2 ? 3 : 1 };
      } else if (type === 'IDAT') {
        data.push(body);
      } else if (type === 'IEND') {
        break;
      }
      i += 12 + len;
    }
    if (!info || !info.width || !info.height || !data.length) return null;
    const total = data.reduce((n, d) => n + d.length, 0);
    info.data = new Uint8Array(total);
    let at = 0;
    for (const d of data) { info.data.set(d, at); at += d.length; }
    return info;
  };

  // The image dictionary and stream bytes of one page's file.
  function imageOf(bytes) {
    const jpeg = S.jpegInfo(bytes);
    if (jpeg) {
      const space = { 1: '/DeviceGray', 3: '/DeviceRGB', 4: '/DeviceCMYK' }[jpeg.components];
      // Adobe's CMYK JPEGs store the inks inverted.
      const decode = jpeg.components === 4 && jpeg.adobe ? ' /Decode [1 0 1 0 1 0 1 0]' : '';
      return { width: jpeg.width, height: jpeg.height, data: bytes,
        dict: `/ColorSpace ${space} /BitsPerComponent 8 /Filter /DCTDecode${decode}` };
    }
    const png = S.pngInfo(bytes);
    if (png) {
      return { width: png.width, height: png.height, data: png.data,
        dict: `/ColorSpace ${png.colors === 3 ? '/DeviceRGB' : '/DeviceGray'} /BitsPerComponent ${png.bits} ` +
          `/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors ${png.colors} /BitsPerComponent ${png.bits} /Columns ${png.width} >>` };
    }
    return null;
  }

  S.pdfCanHold = (bytes) => imageOf(bytes) !== null;

  function points(pixels, dpi) { return Number((pixels * 72 / dpi).toFixed(3)); }

  // pages: [{ bytes: Uint8Array, dpi }]. Returns a Blob; throws TypeError
  // for a page that is neither JPEG nor a PNG this writer can carry.
  S.makePdf = function (pages) {
    const enc = new TextEncoder();
    const chunks = [];
    const offsets = [];
    let size = 0;
    const put = (x) => { const b = typeof x === 'string' ? enc.encode(x) : x; chunks.push(b); size += b.length; };
    const object = (n, body) => { offsets[n] = size; put(`${n} 0 obj\n`); body(); put('\nendobj\n'); };

    put('%PDF-1.4\n');
    put(new Uint8Array([0x25, 0xe2, 0xe3, 0xcf, 0xd3, 0x0a])); // marks the file as binary
    const images = pages.map((p, k) => {
      const img = imageOf(p.bytes);
      if (!img) throw new TypeError(`page ${k + 1} cannot go into a PDF`);
      return Object.assign(img, { dpi: p.dpi > 0 ? p.dpi : 72 });
    });
    const pageObj = (k) => 3 + 3 * k;
    object(1, () => put('<< /Type /Catalog /Pages 2 0 R >>'));
    object(2, () => put(`<< /Type /Pages /Kids [${images.map((_, k) => `${pageObj(k)} 0 R`).join(' ')}] /Count ${images.length} >>`));
    images.forEach((img, k) => {
      const n = pageObj(k);
      const w = points(img.width, img.dpi), h = points(img.height, img.dpi);
      const content = enc.encode(`q ${w} 0 0 ${h} 0 0 cm /Im0 Do Q\n`);
      object(n, () => put(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] ` +
        `/Resources << /XObject << /Im0 ${n + 1} 0 R >> >> /Contents ${n + 2} 0 R >>`));
      object(n + 1, () => {
        put(`<< /Type /XObject /Subtype /Image /Width ${img.width} /Height ${img.height} ${img.dict} /Length ${img.data.length} >>\nstream\n`);
        put(img.data);
        put('\nendstream');
      });
      object(n + 2, () => { put(`<< /Length ${content.length} >>\nstream\n`); put(content); put('endstream'); });
    });
    const count = 3 + 3 * images.length;
    const xref = size;
    let table = `xref\n0 ${count}\n0000000000 65535 f \n`;
    for (let n = 1; n < count; n++) table += `${String(offsets[n]).padStart(10, '0')} 00000 n \n`;
    put(table);
    put(`trailer\n<< /Size ${count} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
    return new Blob(chunks, { type: 'application/pdf' });
  };
})(window.Savrin = window.Savrin || {});
