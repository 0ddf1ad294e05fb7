// The library's runtime helpers, run with a stub curl and uname and every node path
// inside a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "stubbed_shell.h"

namespace brenlo::install {
namespace {

using testing::FileMode;
using testing::ReadFile;
using testing::RunShell;
using testing::StubbedShell;
using testing::WriteFile;
using testing::WriteStub;

const std::string kProgram = "#!/bin/sh\necho tool\n";

enum class Source { kEmbeddedEnv, kEmbeddedDefault, kDownload, kDownloadFails, kInstalled };
// What the manifest says of the file's SHA-256.
enum class Sum { kRight, kWrong, kUnknown, kUnknownButAllowed };

struct RuntimeCase {
  std::string name;
  Source source;
  std::string kind;      // raw, targz
  bool archive_has_bin;  // for targz
  std::string want;      // output, with @T for the target and @U for the download address
  Sum sum = Sum::kRight;
};

// Puts the file to fetch where the case says, as a raw program or a gzip tar; returns
// the sums argument of brenlo_install_runtime for it, and the file's real sum in *sum.
std::string PrepareSource(StubbedShell& sh, const RuntimeCase& c, std::string* actual) {
  const std::string file = c.kind == "raw" ? "tool-1.2-amd64" : "tool-1.2-amd64.tar.gz";
  const std::string staged = sh.dir / ("stage/" + file);
  if (c.kind == "raw") {
    WriteFile(staged, kProgram, 0644);
  } else {
    const std::string tree = sh.dir / "tree";
    std::filesystem::create_directories(sh.dir / "stage");
    WriteFile(tree + "/pkg/bin/" + (c.archive_has_bin ? "toolbin" : "other"), kProgram, 0755);
    RunShell(sh.dir.path(), "tar -czf " + staged + " -C " + tree + " pkg\n", {"PATH=/usr/bin:/bin"});
  }
  switch (c.source) {
    case Source::kEmbeddedEnv:
      sh.env.push_back("BRENLO_EMBEDDED_RUNTIMES=" + (sh.dir / "emb"));
      std::filesystem::create_directories(sh.dir / "emb/tool");
      std::filesystem::copy_file(staged, sh.dir / ("emb/tool/" + file));
      break;
    case Source::kEmbeddedDefault:
      std::filesystem::create_directories(sh.options.runtimes_dir + "/.embedded/tool");
      std::filesystem::copy_file(staged, sh.options.runtimes_dir + "/.embedded/tool/" + file);
      break;
    case Source::kInstalled:
      WriteFile(sh.options.runtimes_dir + "/tool/versions/tool-1.2", "old", 0755);
      break;
    default:
      break;
  }
  // curl: records its address and writes the staged file to the -o path.
  const bool fails = c.source == Source::kDownloadFails;
  sh.Stub("curl", fails ? "exit 22"
                        : "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then out=$2; shift; fi; shift; done\n"
                          "cp " + staged + " \"$out\"");
  const std::string sum = RunShell(sh.dir.path(), "sha256sum " + staged + " | cut -d' ' -f1\n", {"PATH=/usr/bin:/bin"}).output;
  *actual = sum.substr(0, 64);
  switch (c.sum) {
    case Sum::kRight: return "arm64:" + std::string(64, 'f') + " amd64:" + *actual;
    case Sum::kWrong: return "amd64:" + std::string(64, '0');
    case Sum::kUnknownButAllowed: sh.env.push_back("BRENLO_ALLOW_UNCHECKED_RUNTIMES=1"); return "";
    case Sum::kUnknown: return "";
  }
  return "";
}

TEST(InstallRuntime, FetchesUnpacksAndReports) {
  const RuntimeCase cases[] = {
      {"embedded-env", Source::kEmbeddedEnv, "raw", true,
       "[test]   tool 1.2: из вшитой копии (offline-сборка)\n[test]   tool 1.2 -> @T\nrc=0\n"},
      {"embedded-default", Source::kEmbeddedDefault, "targz", true,
       "[test]   tool 1.2: из вшитой копии (offline-сборка)\n[test]   tool 1.2 -> @T\nrc=0\n"},
      {"download-raw", Source::kDownload, "raw", true, "[test]   tool 1.2 -> @T\nrc=0\n"},
      {"download-targz", Source::kDownload, "targz", true, "[test]   tool 1.2 -> @T\nrc=0\n"},
      {"targz-without-binary", Source::kDownload, "targz", false, "[test]   WARNING: tool 1.2 не установился\nrc=1\n"},
      {"download-fails", Source::kDownloadFails, "raw", true,
       "[test]   WARNING: tool 1.2 не скачался из репозитория (@U)\nrc=1\n"},
      {"already-installed", Source::kInstalled, "raw", true, "rc=0\n"},
      {"wrong-sum", Source::kDownload, "raw", true,
       "[test]   WARNING: tool 1.2: контрольная сумма не совпадает (ожидалась " + std::string(64, '0') +
           ", получена @S) — файл отклонён, текущая версия остаётся\nrc=1\n",
       Sum::kWrong},
      {"unknown-sum", Source::kDownload, "raw", true,
       "[test]   WARNING: tool 1.2: контрольная сумма неизвестна — непроверенный файл не устанавливается (разрешить: "
       "BRENLO_ALLOW_UNCHECKED_RUNTIMES=1)\nrc=1\n",
       Sum::kUnknown},
      {"unknown-sum-allowed", Source::kDownload, "raw", true,
       "[test]   WARNING: tool 1.2: контрольная сумма неизвестна, файл не проверен (BRENLO_ALLOW_UNCHECKED_RUNTIMES=1)\n"
       "[test]   tool 1.2 -> @T\nrc=0\n",
       Sum::kUnknownButAllowed},
  };
  for (const auto& c : cases) {
    StubbedShell sh;
    sh.WithSystemTools();
    WriteStub(sh.bin, "uname", "echo x86_64");
    std::string actual_sum;
    const std::string sums = PrepareSource(sh, c, &actual_sum);
    const std::string tmpl = c.kind == "raw" ? "tool-{version}-{arch}" : "tool-{version}-{arch}.tar.gz";
    const auto run = sh.Run("if brenlo_install_runtime tool 1.2 '" + tmpl + "' " + c.kind + " toolbin '" + sums +
                            "'; then echo rc=0; else echo \"rc=$?\"; fi\n");
    const std::string target = sh.options.runtimes_dir + "/tool/versions/tool-1.2";
    const std::string url = "https://default.repo.test/base/runtimes/tool/" +
                            (c.kind == "raw" ? std::string("tool-1.2-amd64") : "tool-1.2-amd64.tar.gz");
    std::string want = c.want;
    if (auto at = want.find("@T"); at != std::string::npos) want.replace(at, 2, target);
    if (auto at = want.find("@U"); at != std::string::npos) want.replace(at, 2, url);
    if (auto at = want.find("@S"); at != std::string::npos) want.replace(at, 2, actual_sum);
    EXPECT_EQ(run.output, want) << c.name;
    const bool downloads = c.source == Source::kDownload || c.source == Source::kDownloadFails;
    const std::string calls = sh.Calls("curl");
    if (downloads) {
      EXPECT_TRUE(calls.starts_with("-fsSL -o ") && calls.ends_with(" " + url + "\n")) << calls;
    } else {
      EXPECT_EQ(calls, "") << c.name;
    }
    if (want.ends_with("rc=1\n")) {
      EXPECT_FALSE(std::filesystem::exists(target)) << c.name << ": a refused file must not be installed";
    }
    if (want.ends_with("rc=0\n") && c.source != Source::kInstalled) {
      EXPECT_EQ(ReadFile(target), kProgram) << c.name;
      EXPECT_EQ(FileMode(target), 0755u) << c.name;
    }
    // The download folder is cleaned up.
    for (const auto& entry : std::filesystem::directory_iterator(sh.dir.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind("tmp.", 0), std::string::npos) << c.name;
    }
  }
}

TEST(ActivateRuntime, LinksInstalledVersionsOnly) {
  StubbedShell sh;
  sh.WithSystemTools();
  const std::string target = sh.options.runtimes_dir + "/tool/versions/tool-1.2";
  WriteFile(target, kProgram, 0755);
  const auto run = sh.Run(
      "brenlo_activate_runtime tool 1.2 && echo activated\n"
      "if brenlo_activate_runtime tool 9.9; then echo wrong; else echo \"missing rc=$?\"; fi\n");
  EXPECT_EQ(run.output, "activated\nmissing rc=1\n");
  EXPECT_EQ(std::filesystem::read_symlink(sh.options.runtimes_dir + "/tool/current"), target);
  EXPECT_EQ(std::filesystem::read_symlink(sh.options.bin_dir + "/tool"), target);
}

}  // namespace
}  // namespace brenlo::install
