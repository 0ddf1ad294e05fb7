// Unpacking a gzip tar archive into a scratch folder. An input that starts like gzip
// data is unpacked as it is; any other input is taken as the tar stream and gzipped
// first, so the mutations reach the tar reader rather than dying in the gzip checksum.
// The scratch folder is a private temporary folder, removed at exit; the target sits
// six folders below it, and after every run nothing but that chain and what lies below
// the target may exist there, and below the target only plain folders and files,
// without setuid, setgid or sticky bits and readable by everyone.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "install/tar_extract.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Scratch() {
  static const fs::path scratch = [] {
    std::string pattern = (fs::temp_directory_path() / "brenlo-fuzz-tar-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) brenlo::fuzz::Fail("mkdtemp failed");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Scratch(), ignored);
    });
    return fs::path(pattern);
  }();
  return scratch;
}

const fs::path kChain = "a/b/c/d/e/f";

std::string Gzip(std::string_view tar) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) brenlo::fuzz::Fail("deflateInit2");
  std::string out(deflateBound(&z, tar.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(tar.data()));
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) brenlo::fuzz::Fail("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void CheckLanding(const fs::path& scratch, const fs::path& target) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(scratch, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& path = it->path();
    const fs::path rel = path.lexically_relative(scratch);
    const fs::path below = path.lexically_relative(target);
    const bool in_chain = kChain.string().starts_with(rel.string());
    const bool in_target = !below.empty() && *below.begin() != "..";
    if (!in_chain && !in_target) brenlo::fuzz::Fail("an entry landed outside the target", path.string());
    if (!in_target || below == ".") continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) brenlo::fuzz::Fail("lstat failed", path.string());
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) brenlo::fuzz::Fail("neither file nor folder", path.string());
    if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) brenlo::fuzz::Fail("setuid, setgid or sticky", path.string());
    if (S_ISREG(st.st_mode) && (st.st_mode & 0644) != 0644) brenlo::fuzz::Fail("file not 0644 at least", path.string());
  }
  if (ec) brenlo::fuzz::Fail("cannot walk the scratch folder", ec.message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = brenlo::fuzz::AsText(data, size);
  const bool gzipped = input.size() >= 2 && static_cast<unsigned char>(input[0]) == 0x1f &&
                       static_cast<unsigned char>(input[1]) == 0x8b;
  const std::string archive = gzipped ? std::string(input) : Gzip(input);

  const fs::path& scratch = Scratch();
  const fs::path target = scratch / kChain / "target";
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) brenlo::fuzz::Fail("cannot make the target folder", ec.message());
  const int folder = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) brenlo::fuzz::Fail("cannot open the target folder");
  (void)brenlo::install::ExtractTarGzInto(archive, folder, "target");
  ::close(folder);
  CheckLanding(scratch, target);
  fs::remove_all(target, ec);
  if (ec) brenlo::fuzz::Fail("cannot empty the target folder", ec.message());
  return 0;
}
