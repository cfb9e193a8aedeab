// Reads a PMTiles archive with the pmtiles package, as a browser would, and
// writes what it finds: header.json, metadata.json and every tile of every
// zoom's grid as OUT/z/x/y.jpg, and "not JPEG: z/x/y" for a tile that is none. Tiles the archive has not are listed in
// missing.txt. Usage: node pmtiles_dump.mjs ARCHIVE OUT
import { PMTiles } from "pmtiles";
import fs from "node:fs";
import path from "node:path";

const [archive, out] = process.argv.slice(2);
const fd = fs.openSync(archive, "r");
const source = {
  getKey: () => archive,
  getBytes: async (offset, length) => {
    const buffer = Buffer.alloc(length);
    const n = fs.readSync(fd, buffer, 0, length, offset);
    const data = buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + n);
    return { data };
  },
};
const p = new PMTiles(source);
const header = await p.getHeader();
const metadata = await p.getMetadata();
fs.mkdirSync(out, { recursive: true });
fs.writeFileSync(path.join(out, "header.json"), JSON.stringify(header, null, 1));
fs.writeFileSync(path.join(out, "metadata.json"), JSON.stringify(metadata, null, 1));
const edge = metadata.tile_size;
const missing = [];
let found = 0;
for (let z = header.minZoom; z <= header.maxZoom; z++) {
  // The level at zoom z is the image reduced by 2^(level1_zoom - z).
  const scale = 2 ** (metadata.level1_zoom - z);
  const columns = Math.ceil(Math.floor(metadata.image_width / scale) / edge);
  const rows = Math.ceil(Math.floor(metadata.image_height / scale) / edge);
  for (let x = 0; x < 2 ** z; x++) {
    for (let y = 0; y < 2 ** z; y++) {
      const tile = await p.getZxy(z, x, y);
      const inside = x < columns && y < rows;
      if (!tile) {
        if (inside) missing.push(`${z}/${x}/${y}`);
        continue;
      }
      if (!inside) {
        console.error(`tile ${z}/${x}/${y} outside the image`);
        process.exit(1);
      }
      const bytes = new Uint8Array(tile.data);
      if (bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[2] !== 0xff) {
        console.log(`not JPEG: ${z}/${x}/${y}`);
      }
      fs.mkdirSync(path.join(out, `${z}`, `${x}`), { recursive: true });
      fs.writeFileSync(path.join(out, `${z}`, `${x}`, `${y}.jpg`), bytes);
      found++;
    }
  }
}
fs.writeFileSync(path.join(out, "missing.txt"), missing.join("\n"));
console.log(`${found} tiles`);
