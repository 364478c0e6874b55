// A ZIP of the scanned pages, stored without compression (JPEG and PNG are
// compressed already): local headers, the central directory and its end.
(function (S) {
  'use strict';
  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  S.crc32 = function (bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };

  const LIMIT_32 = 0xffffffff; // sizes and offsets beyond need ZIP64, which this writer does not write
  const MAX_ENTRIES = 0xffff;

  function dosTimeDate(d) {
    const time = (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1);
    const date = ((Math.max(d.getFullYear(), 1980) - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate();
    return { time, date };
  }

  function header(size, fill) {
    const buf = new Uint8Array(size);
    fill(new DataView(buf.buffer));
    return buf;
  }

  // entries: [{ name, bytes: Uint8Array }]; names are ASCII. Returns a Blob,
  // or throws RangeError when the archive would need ZIP64.
  S.makeZip = function (entries, when) {
    if (entries.length > MAX_ENTRIES) throw new RangeError('too many entries');
    const { time, date } = dosTimeDate(when || new Date());
    const parts = [];
    const central = [];
    let offset = 0;
    for (const entry of entries) {
      const name = new TextEncoder().encode(entry.name);
      const size = entry.bytes.length;
      const crc = S.crc32(entry.bytes);
      if (size > LIMIT_32 || offset + 30 + name.length + size > LIMIT_32) throw new RangeError('archive too large');
      const common = (v, at) => { // version needed .. name length: the same in both headers
        v.setUint16(at, 10, true); v.setUint16(at + 2, 0, true); v.setUint16(at + 4, 0, true);
        v.setUint16(at + 6, time, true); v.setUint16(at + 8, date, true); v.setUint32(at + 10, crc, true);
        v.setUint32(at + 14, size, true); v.setUint32(at + 18, size, true); v.setUint16(at + 22, name.length, true);
        v.setUint16(at + 24, 0, true);
      };
      parts.push(header(30, (v) => { v.setUint32(0, 0x04034b50, true); common(v, 4); }), name, entry.bytes);
      central.push(header(46, (v) => {
        v.setUint32(0, 0x02014b50, true); v.setUint16(4, 20, true); common(v, 6);
        v.setUint16(32, 0, true); v.setUint16(34, 0, true); v.setUint16(36, 0, true);
        v.setUint32(38, 0, true); v.setUint32(42, offset, true);
      }), name);
      offset += 30 + name.length + size;
    }
    const centralSize = central.reduce((n, b) => n + b.length, 0);
    if (offset + centralSize > LIMIT_32) throw new RangeError('archive too large');
    const end = header(22, (v) => {
      v.setUint32(0, 0x06054b50, true); v.setUint16(4, 0, true); v.setUint16(6, 0, true);
      v.setUint16(8, entries.length, true); v.setUint16(10, entries.length, true);
      v.setUint32(12, centralSize, true); v.setUint32(16, offset, true); v.setUint16(20, 0, true);
    });
    return new Blob(parts.concat(central, [end]), { type: 'application/zip' });
  };
})(window.Savrin = window.Savrin || {});
