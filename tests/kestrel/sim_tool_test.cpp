// kestrel-sim as scripts use it: exit status, its one line on bad input, and exports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "kestrel/byte_order.h"
#include "sim_fixture.h"

namespace {

using kestrel_test::SimFolderTest;

// The status stays -1 when the shell could not be started or was ended by a signal, so it can
// never pass for one of the exit codes that the tests expect.
struct Run {
  int status = -1;
  std::string out, err;
};

// Runs the tool through the shell and waits for its end. popen() hands back one stream only, so
// stdout comes through the pipe and stderr through a file. That file is named after `dir` but lies
// beside it, where Snapshot() of the same folder does not see it. `dir` does not choose the folder
// that the tool works on: the caller passes --dir in `args`.
Run Sim(const std::filesystem::path& dir, const std::string& args) {
  const std::string err_file = (dir.parent_path() / (dir.filename().string() + ".err")).string();
  const std::string command = std::string(QM_BIN_DIR) + "/kestrel-sim " + args + " 2>" + err_file;
  Run r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), p)) r.out.append(buffer.data(), n);
  // The pipe has been read to its end by now, so the tool cannot hang on a full pipe while
  // pclose() waits for it. Only after this wait is the error file complete and ready to be read.
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_file);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::filesystem::remove(err_file);
  return r;
}

// Every file of the folder with its size and content change time.
std::map<std::string, std::pair<std::uintmax_t, long>> Snapshot(const std::filesystem::path& dir) {
  // The map is sorted by path, so two snapshots compare equal whatever order the directory
  // iterator took.
  std::map<std::string, std::pair<std::uintmax_t, long>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st{};
    ::stat(e.path().c_str(), &st);
    files[e.path().string()] = {static_cast<std::uintmax_t>(st.st_size), st.st_mtim.tv_nsec + st.st_mtim.tv_sec};
  }
  return files;
}

// A file that cannot be opened gives an empty vector, which the callers' checks of size or content
// then catch.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SimFolderTest, ToolPlugsListsAndUnplugs) {
  const std::string d = "--dir " + dir_.string() + " ";
  auto r = Sim(dir_, d + "plug");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n");
  // Each of these settings has to come back in the disk's line of the list below, for example
  // --fail-after 9 as fail-after=9.
  r = Sim(dir_, d + "plug --chips 2 --bad 1:3 --weak 0:4:2 --write-protect --fail-after 9");
  EXPECT_EQ(r.out, "2\n");
  r = Sim(dir_, d + "list");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("1 sim1 chips=1 blocks=1024 block-sectors=256"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ident=\"QM7140SECRAUTO  RuzUD202\" commands=0 plugged faults: none\n"),
            std::string::npos) << r.out;
  // Every command block the controller receives is counted, and the list shows the count.
  OpenAll();
  CloseAll();
  r = Sim(dir_, d + "list");
  // The search runs over the whole listing, so it fails if either of the two disks still shows a
  // count of zero.
  EXPECT_EQ(r.out.find("commands=0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 sim1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 sim2 chips=2"), std::string::npos);
  EXPECT_NE(r.out.find("bad=1:3 weak=0:4:2 write-protect fail-after=9"), std::string::npos) << r.out;
  // A disk with device timing shows the device time and the bus time the model charged.
  r = Sim(dir_, d + "plug --timing --bus 3 --blocks 8 --zone-blocks 8");
  ASSERT_EQ(r.out, "3\n");
  r = Sim(dir_, d + "list");
  // The two time counters appear for a disk with timing only: the first disk's line above goes
  // from commands=0 straight to plugged.
  EXPECT_NE(r.out.find(" timing bus=3 commands=0 device-us=0 bus-us=0 plugged"), std::string::npos) << r.out;
  OpenAll();
  CloseAll();
  r = Sim(dir_, d + "list");
  EXPECT_EQ(r.out.find(" bus-us=0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" timing bus=3 commands="), std::string::npos) << r.out;
  EXPECT_EQ(Sim(dir_, d + "unplug --all").status, 0);
  r = Sim(dir_, d + "list");
  // The leading blank matters, because "unplugged" contains "plugged" but not " plugged".
  EXPECT_EQ(r.out.find(" plugged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" unplugged"), std::string::npos);
  r = Sim(dir_, "--help");
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"plug", "unplug", "list", "set", "export", "--chips", "--blocks",
                           "--block-sectors", "--flash-type", "--flash-id", "--zone-blocks",
                           "--bad", "--weak", "--erase-fail", "--write-protect", "--ident",
                           "--fail-after", "--refuse-descriptor", "--timing", "--disk", "--cd",
                           "--hidden", "--iir", "--all", "replug"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST_F(SimFolderTest, BadInputChangesNothingAndSaysSoInOneLine) {
  const std::string d = "--dir " + dir_.string() + " ";
  // One good disk is needed so that "set 1" and "export 1" fail for their arguments and not for a
  // missing disk.
  ASSERT_EQ(Sim(dir_, d + "plug").status, 0);
  // A damaged entry: a disk folder whose description is garbage.
  std::filesystem::create_directory(dir_ / "disk-7");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // snapshot is taken.
  std::ofstream(dir_ / "disk-7" / "description") << "CHIPS=lots\n";
  const auto before = Snapshot(dir_);
  // Some of these fail by their arguments alone, such as a chip count of 0. Others name disk 3,
  // which does not exist, or disk 7, which cannot be read. "list" and "unplug --all" name no disk
  // but meet the damaged entry and must fail as well, and the latter must leave disk 1 plugged.
  for (const std::string args :
       {"frob", "plug --chips 0", "plug --bad 0:5,", "plug --weak 0:1:0", "plug --zone-blocks 5000",
        "unplug 3", "unplug x", "replug", "replug 3", "replug 7", "set 3 --write-protect on", "set 1 --write-protect sideways",
        "export 3 --disk x.img", "export 1", "list", "unplug --all", "unplug 7",
        "export 7 --iir x.bin", "set 7 --write-protect on"}) {
    const auto r = Sim(dir_, d + args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    // With a start position of 0, rfind() can match at the very beginning only, which makes this a
    // test of the prefix.
    EXPECT_EQ(r.err.rfind("kestrel-sim: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << args;
  }
  EXPECT_EQ(Snapshot(dir_), before);
  // The relative name would end up in the working directory of the test, outside the folder that
  // the snapshot covers.
  EXPECT_FALSE(std::filesystem::exists("x.img"));
}

TEST_F(SimFolderTest, ExportWritesTheAreasTheHostSees) {
  kestrel::sim::DiskDescription disk;
  disk.blocks = 300;
  disk.block_sectors = 16;
  disk.zone_blocks = 300;
  auto h = OpenOne(disk);
  ASSERT_NE(h, nullptr);
  // One whole block: 16 sectors of 512 bytes, 8192 bytes in all.
  std::vector<std::uint8_t> iir(16 * 512, 0);
  const std::uint8_t sig[] = {0x55, 0xAA, 0x55, 0xAA};
  std::memcpy(iir.data(), sig, 4);
  kestrel::StoreLe32(&iir[87], 100);  // data area: 100 blocks = 1600 sectors
  kestrel::StoreLe32(&iir[95], 2);    // CD-ROM area: 32 sectors
  // Sectors 1 and 2 get a pattern, so that the export is also checked beyond the first sector.
  // Starting at 512 keeps the signature and the two sizes intact.
  for (std::size_t i = 512; i < 1536; ++i) iir[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_NE(WriteBlock(h, 4, 1, iir.data(), 0), 0);
  std::vector<std::uint8_t> boot(512, 0);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  ASSERT_NE(WriteDisk(h, 0, 1, boot.data(), KESTREL_AREA_DISK), 0);
  std::vector<std::uint8_t> last(512, 0xEE);
  // Sector 1599 is the last of the 1600, so an image cut short or shifted at its end would show.
  ASSERT_NE(WriteDisk(h, 1599, 1, last.data(), KESTREL_AREA_DISK), 0);
  std::vector<std::uint8_t> zone(512, 0x33);
  // Sector 3 of the hidden area starts at byte 1536, just behind the three sectors that are later
  // compared with iir.bin.
  ASSERT_NE(WriteDisk(h, 3, 1, zone.data(), KESTREL_AREA_HIDDEN), 0);

  const auto out = dir_ / "exports";  // removed with the folder, also when the test fails
  std::filesystem::create_directory(out);
  // The handle is still open here, so the tool exports a disk that is in use.
  const auto r = Sim(dir_, "--dir " + dir_.string() + " export 1 --disk " + (out / "disk.img").string() +
                               " --cd " + (out / "cd.iso").string() + " --hidden " +
                               (out / "hidden.bin").string() + " --iir " + (out / "iir.bin").string());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto image = ReadFile(out / "disk.img");
  // 100 blocks of 16 sectors make 819200 bytes. The test must stop on a wrong size, because the
  // comparisons below step 512 bytes back from the end.
  ASSERT_EQ(image.size(), 1600u * 512);
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), image.begin()));
  EXPECT_TRUE(std::equal(last.begin(), last.end(), image.end() - 512));
  EXPECT_EQ(ReadFile(out / "cd.iso").size(), 32u * 512);
  const auto hidden = ReadFile(out / "hidden.bin");
  ASSERT_EQ(hidden.size(), 256u * 16 * 512);
  EXPECT_TRUE(std::equal(iir.begin(), iir.begin() + 512, hidden.begin()));
  EXPECT_TRUE(std::equal(zone.begin(), zone.end(), hidden.begin() + 3 * 512));
  EXPECT_EQ(ReadFile(out / "iir.bin"), std::vector<std::uint8_t>(iir.begin(), iir.begin() + 1536));
}

TEST_F(SimFolderTest, TheFolderComesFromKestrelIniBesideTheProgramUnlessTheVariableNamesOne) {
  // A copy of the tool with its libraries in a folder of its own.
  const auto home = dir_ / "bin";  // removed with the folder, also when the test fails
  std::filesystem::create_directory(home);
  for (const char* file : {"kestrel-sim", "libkestrel.so", "libqmplatform.so"})
    std::filesystem::copy_file(std::filesystem::path(QM_BIN_DIR) / file, home / file);
  const std::string tool = (home / "kestrel-sim").string();
  // The prefix either removes the variable for this one run, whatever the test's own environment
  // holds, or sets it. The result is 0 only when the tool itself ended with 0.
  auto plug = [&](const std::string& env) {
    return std::system((env + " " + tool + " plug >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(plug("env -u KESTREL_SIM_DIR"), 0);
  EXPECT_TRUE(std::filesystem::exists(home / "kestrel-sim-disks" / "plugged-1"));
  // SIM_DIR is relative here and has to be resolved against the program's folder, not the working
  // directory.
  std::ofstream(home / "kestrel.ini") << "; device library\nBACKEND=sim\nSIM_DIR=disks\n";
  ASSERT_EQ(plug("env -u KESTREL_SIM_DIR"), 0);
  EXPECT_TRUE(std::filesystem::exists(home / "disks" / "plugged-1"));
  ASSERT_EQ(plug("KESTREL_SIM_DIR=" + dir_.string()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "plugged-1"));
  // The ini file is still in place, so had it won over the variable, this third plug would have
  // become the second disk in its folder.
  EXPECT_FALSE(std::filesystem::exists(home / "disks" / "plugged-2"));
}

}  // namespace
