// Build-time helper of cortexa_embed_assets: writes the zlib stream (RFC
// 1950) of one file at level 6, made exactly as the PDF writer's
// zlib_compress makes it (one deflateInit, one deflate call with Z_FINISH
// over the whole input), so an embedded copy can stand in for compressing
// the file at run time.
//
// Usage: deflate_asset <input> <output>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: deflate_asset <input> <output>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "deflate_asset: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  z_stream stream{};
  if (deflateInit(&stream, 6) != Z_OK) return 1;
  std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = data.data();
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    std::fprintf(stderr, "deflate_asset: deflate failed for %s\n", argv[1]);
    return 1;
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file) {
    std::fprintf(stderr, "deflate_asset: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
