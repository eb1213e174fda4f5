/*
 * Checks loading, saving and looking up the station settings against real files in a private
 * temporary folder. Most tests write an INI text, call LoadConfiguration, then compare both the
 * outcome and the fields left in StationConfig. The table kStationConfigKeys ties the parts
 * together: its order is the reading order and its rows link a key text to a field, so some tests
 * walk it instead of naming keys. Saving goes one key at a time through CProfile and is judged by
 * the whole file afterwards.
 */
#include "config/station_config.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "config/load_configuration.h"
#include "config/profile.h"
#include "config/test_files.h"

namespace config {
namespace {

using config_test::ReadFile;
using config_test::TempFolder;
using config_test::WriteFile;
using platform::GbkText;

// Sets both names so that a load can be accepted: a file without P_NAME takes the default and is
// refused. Keys appended without a section line of their own land in [KVD40RB_IIR].
const char kNames[] = "[KVD40RB_IIR]\r\nV_NAME=Falcon\r\nP_NAME=Acme\r\n";

// gtest builds a new fixture for each test, so config starts from its defaults. folder must stay
// declared before ini, whose initialiser calls folder.File().
class Configuration : public testing::Test {
 protected:
  // Replaces the whole file but does not reset config first, so a value preset by a test survives
  // wherever the load does not write.
  ConfigLoadOutcome Load(const std::string& content) {
    WriteFile(ini, content);
    return LoadConfiguration(ini, config);
  }
  TempFolder folder;
  std::string ini = folder.File("KVD40RB.INI");
  StationConfig config;
};

TEST_F(Configuration, NoFileIsRefusedWithInputError) {
  ConfigLoadOutcome outcome = LoadConfiguration(ini, config);
  EXPECT_EQ(outcome.result, ConfigLoadResult::kRefused);
  EXPECT_EQ(outcome.refused_by, ReservedNameResult::kVendorRefused);
  EXPECT_STREQ(outcome.message, "Input Error!");
  EXPECT_FALSE(std::filesystem::exists(ini)) << "loading writes nothing";
}

TEST_F(Configuration, OnlyTheTwoTextsSetGivesEveryOtherDefault) {
  ConfigLoadOutcome outcome = Load(kNames);
  EXPECT_EQ(outcome.result, ConfigLoadResult::kAccepted);
  EXPECT_STREQ(outcome.message, "");
  StationConfig expected;
  expected.V_NAME = GbkText(std::string("Falcon"));
  expected.P_NAME = GbkText(std::string("Acme"));
  EXPECT_EQ(config, expected);
  EXPECT_EQ(config.VID.bytes(), "3A7C");
  EXPECT_EQ(config.REAL_TIME, 1);
  EXPECT_EQ(config.SCAN_GRADE, 0);
  EXPECT_TRUE(config.DISK_NAME.empty());
}

// P_NAME is judged as the vendor and V_NAME as the product. The vendor word is refused even in
// lower case with blanks around it, while the label is refused for holding the word in capitals:
// vorel passes, myVORELdisk does not. Present but empty names pass because they stay empty.
TEST_F(Configuration, ReservedNamesRefuseAtStartUp) {
  struct Case {
    const char* what;
    std::string content;
    ConfigLoadResult result;
    ReservedNameResult by;
  } cases[] = {
      {"vendor in lower case with blanks", "[KVD40RB_IIR]\nV_NAME=Falcon\nP_NAME= vorel \n",
       ConfigLoadResult::kRefused, ReservedNameResult::kVendorRefused},
      {"label of the word in lower case", std::string(kNames) + "DISK_NAME=vorel\r\n",
       ConfigLoadResult::kAccepted, ReservedNameResult::kAccepted},
      {"label holding the word", std::string(kNames) + "DISK_NAME=myVORELdisk\r\n",
       ConfigLoadResult::kRefused, ReservedNameResult::kLabelRefused},
      {"product of the Chinese word",
       "[KVD40RB_IIR]\nP_NAME=Acme\nV_NAME=" + QM_GBK("星碟").bytes() + "\n",
       ConfigLoadResult::kRefused, ReservedNameResult::kProductRefused},
      {"vendor of the Chinese word",
       "[KVD40RB_IIR]\nV_NAME=Falcon\nP_NAME=" + QM_GBK("沃睿").bytes() + "\n",
       ConfigLoadResult::kRefused, ReservedNameResult::kVendorRefused},
      {"present but empty texts do not take the defaults", "[KVD40RB_IIR]\nV_NAME=\nP_NAME=\n",
       ConfigLoadResult::kAccepted, ReservedNameResult::kAccepted},
  };
  for (const Case& c : cases) {
    StationConfig fresh;
    WriteFile(ini, c.content);
    ConfigLoadOutcome outcome = LoadConfiguration(ini, fresh);
    EXPECT_EQ(outcome.result, c.result) << c.what;
    EXPECT_EQ(outcome.refused_by, c.by) << c.what;
  }
}

TEST_F(Configuration, ARefusedLabelStopsTheReading) {
  // A text that is neither in the file nor the default, so the last check can tell a field never
  // reached from one that was read (1234) or defaulted (3A7C).
  config.VID = GbkText(std::string("kept"));
  ConfigLoadOutcome outcome =
      Load("[KVD40RB_IIR]\nSCAN_GRADE=2\nDISK_NAME=MEMOBYTE\nVID=1234\nV_NAME=Falcon\nP_NAME=Acme\n");
  EXPECT_EQ(outcome.refused_by, ReservedNameResult::kLabelRefused);
  EXPECT_EQ(config.SCAN_GRADE, 2) << "read before the label";
  EXPECT_EQ(config.VID.bytes(), "kept") << "not read after the refusal";
}

// Leading digits count and the rest is dropped: 1x gives 1, and abc, having none, gives 0. Blanks
// around the equals sign and the value do not matter, and a minus sign is kept.
TEST_F(Configuration, IntegersReadAsTheDecimalRulesSay) {
  Load(std::string(kNames) +
       "REAL_TIME=\r\nTIME=abc\r\nSCAN_GRADE=7\r\nINI_FOURBANK = 1 \r\nDISK_TAG=1x\r\n"
       "[PRODUCE]\r\nMONTH=-3\r\n");
  EXPECT_EQ(config.REAL_TIME, 1) << "an empty value takes the default";
  EXPECT_EQ(config.TIME, 0) << "letters only read as 0";
  EXPECT_EQ(config.SCAN_GRADE, 7) << "read as it stands (the check after the reading refuses it)";
  EXPECT_EQ(config.INI_FOURBANK, 1);
  EXPECT_EQ(config.DISK_TAG, 1);
  EXPECT_EQ(config.MONTH, -3);
}

// Every key of the table, set in the file to a value of its own, reaches its own field: the
// table's sections, key texts and fields agree.
TEST_F(Configuration, EveryKeyReachesItsField) {
  std::string content;
  const char* section = nullptr;
  for (std::size_t i = 0; i < kStationConfigKeys.size(); ++i) {
    const ConfigKeyInfo& info = kStationConfigKeys[i];
    // A section line is added only when the section changes, which relies on the keys of one
    // section being adjacent in the table.
    if (section == nullptr || std::string(section) != info.section) {
      section = info.section;
      content += std::string("[") + section + "]\r\n";
    }
    // The index makes each value unique: row 5 gives 1005 or t5, so two rows that swap or share a
    // field show up in the second loop.
    std::string value = info.kind == ConfigValueKind::kInt ? std::to_string(1000 + i)
                                                           : "t" + std::to_string(i);
    if (info.key == std::string("V_NAME")) value = "Falcon";
    if (info.key == std::string("P_NAME")) value = "Acme";
    content += std::string(info.key) + "=" + value + "\r\n";
  }
  // The values are out of their ranges: the check after the reading refuses the first of them,
  // and every field holds what the file says all the same.
  EXPECT_EQ(Load(content).refused_key, "SETCapacity");
  for (std::size_t i = 0; i < kStationConfigKeys.size(); ++i) {
    const ConfigKeyInfo& info = kStationConfigKeys[i];
    if (info.kind == ConfigValueKind::kInt) {
      EXPECT_EQ(config.*info.int_field, static_cast<std::int32_t>(1000 + i)) << info.key;
    } else if (info.key != std::string("V_NAME") && info.key != std::string("P_NAME")) {
      EXPECT_EQ((config.*info.text_field).bytes(), "t" + std::to_string(i)) << info.key;
    }
  }
  // Ties the enumerator to the table: its number must equal the row of its key, so a row inserted
  // without the matching place in ConfigKey fails here.
  EXPECT_EQ(config.RESET_TIME_Sec.bytes(),
            "t" + std::to_string(static_cast<std::size_t>(ConfigKey::RESET_TIME_Sec)));
}

TEST_F(Configuration, SectionsComeInReadingOrder) {
  const std::string order[] = {kSectionCapacity, kSectionOperate, kSectionIir, kSectionSystem,
                               kSectionProduce, kSectionRecord, kSectionVerify};
  // Moves forward only, which allows many keys per section but no return to an earlier one. A
  // kSectionIir key after a kSectionSystem key would push it from 3 to 7 and fail the bound check.
  std::size_t at = 0;
  for (const ConfigKeyInfo& info : kStationConfigKeys) {
    while (at < std::size(order) && order[at] != info.section) ++at;
    ASSERT_LT(at, std::size(order)) << info.key << " is out of order";
  }
  EXPECT_EQ(std::string(kStationConfigKeys.front().key), "SETCapacity");
  EXPECT_EQ(std::string(kStationConfigKeys.back().key), "MODE");
}

TEST_F(Configuration, OneCallPerKeySavesAndReloads) {
  WriteFile(ini, "; kept\r\n[KVD40RB_IIR]\r\nSCAN_GRADE=1\r\nPID=\r\n");
  CProfile profile(ini);
  StationConfig saved;
  saved.SCAN_GRADE = 2;
  saved.DISK_NAME = QM_GBK("数据盘");
  // Stores this one field; the final file comparison shows that the other fields of saved are not
  // written along with it.
  EXPECT_NE(WriteConfigKey(profile, ConfigKey::SCAN_GRADE, saved), 0);
  EXPECT_NE(WriteConfigKey(profile, ConfigKey::DISK_NAME, saved), 0);
  EXPECT_NE(WriteConfigText(profile, ConfigKey::CD1G, "120"), 0);

  StationConfig reloaded;
  EXPECT_EQ(ReadConfigKey(profile, ConfigKey::SCAN_GRADE, reloaded), 1);
  EXPECT_EQ(reloaded.SCAN_GRADE, 2);
  EXPECT_EQ(ReadConfigKey(profile, ConfigKey::DISK_NAME, reloaded), 1);
  EXPECT_EQ(reloaded.DISK_NAME, QM_GBK("数据盘"));
  EXPECT_EQ(ReadConfigKey(profile, ConfigKey::CD1G, reloaded), 1);
  EXPECT_EQ(reloaded.CD1G, 120);
  // What a reload counts as empty: an empty text, a missing integer; a defaulted text is not.
  EXPECT_EQ(ReadConfigKey(profile, ConfigKey::PID, reloaded), 0);
  EXPECT_EQ(ReadConfigKey(profile, ConfigKey::FORMAT_TYPE, reloaded), 0);
  // V_NAME is missing from the file too, yet it counts as 1 because its default text fills it.
  EXPECT_EQ(ReadConfigKey(profile, ConfigKey::V_NAME, reloaded), 1);
  EXPECT_EQ(reloaded.V_NAME.bytes(), "Vorel");
  // SCAN_GRADE is replaced where it stood, DISK_NAME goes to the end of its section, and CD1G
  // opens a new section at the end of the file. The reads above add no defaults.
  EXPECT_EQ(ReadFile(ini), "; kept\r\n[KVD40RB_IIR]\r\nSCAN_GRADE=2\r\nPID=\r\nDISK_NAME=" +
                               QM_GBK("数据盘").bytes() + "\r\n[CAPACITY]\r\nCD1G=120\r\n");
}

// Opens of one file, counted by inotify while `body` runs.
template <typename Body>
int OpensOf(const std::string& path, Body body) {
  // Non-blocking, so the read loop ends with an error once the queue is empty instead of waiting
  // for more events. A failed setup returns -1, which cannot pass for a count.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Closes are watched too: inotify merges an event into an identical unread one before it.
  if (fd < 0 || ::inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE) < 0) return -1;
  // The watch is already set here, so the caller's own WriteFile before it is not counted. The
  // file has to exist by then, or adding the watch fails.
  body();
  int opens = 0;
  // Aligned for inotify_event because the records are read in place through a cast pointer.
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->mask & IN_OPEN) ++opens;
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(fd);
  return opens;
}

TEST_F(Configuration, StartUpReadsTheFileOnce) {
  WriteFile(ini, std::string(kNames) + "SCAN_GRADE=2\r\n[PRODUCE]\r\nMONTH=7\r\n");
  ConfigLoadOutcome outcome;
  EXPECT_EQ(OpensOf(ini, [&] { outcome = LoadConfiguration(ini, config); }), 1);
  EXPECT_EQ(outcome.result, ConfigLoadResult::kAccepted);
  EXPECT_EQ(config.SCAN_GRADE, 2);
  EXPECT_EQ(config.MONTH, 7);
  EXPECT_EQ(config.V_NAME.bytes(), "Falcon");
}

TEST_F(Configuration, ARefusalNamesTheFileAndTheReason) {
  // The reason is a fragment looked for in the detail text. The byte strings pass their length,
  // 10, because they contain zero bytes at which a plain C string would end.
  struct Case {
    const char* name;
    std::string content;  // none: no file
    bool present;
    const char* reason;
  } cases[] = {
      {"missing", "", false, "does not exist"},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + kNames, true, "binary"},
      {"UTF-16", std::string("\xff\xfe[\0K\0V\0D\0", 10), true, "UTF-16"},
      {"reserved", "[KVD40RB_IIR]\r\nV_NAME=Falcon\r\nP_NAME=vorel\r\n", true, "P_NAME"},
      {"defaulted", "[KVD40RB_IIR]\r\nV_NAME=Falcon\r\n", true, "P_NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the file of the previous case, so a case with present set to false has none wherever
    // it stands in the list.
    std::filesystem::remove(ini);
    if (c.present) WriteFile(ini, c.content);
    StationConfig loaded;
    const ConfigLoadOutcome outcome = LoadConfiguration(ini, loaded);
    EXPECT_EQ(outcome.result, ConfigLoadResult::kRefused);
    EXPECT_STREQ(outcome.message, "Input Error!");
    EXPECT_NE(outcome.detail.find(ini), std::string::npos) << outcome.detail;
    EXPECT_NE(outcome.detail.find(c.reason), std::string::npos) << outcome.detail;
  }
  // Larger than the store reads: sparse, so the test costs no disk space.
  WriteFile(ini, kNames);
  // The added bytes read as zeros, so the fragment checked below matters: it shows that the size
  // is the reason given.
  std::filesystem::resize_file(ini, kMaxProfileBytes + 1);
  const ConfigLoadOutcome outcome = LoadConfiguration(ini, config);
  EXPECT_EQ(outcome.result, ConfigLoadResult::kRefused);
  EXPECT_NE(outcome.detail.find("larger than"), std::string::npos) << outcome.detail;
}

TEST(ConfigKeys, AreFoundByTheirFileNames) {
  // The text searched for need not be spelled like the enumerator. Comparing addresses shows that
  // the lookup returns the table's own entry, and an unknown key gives null, so callers must check
  // before using the result.
  const ConfigKeyInfo* info = FindConfigKey("reset_time(sec) ");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info, &KeyInfo(ConfigKey::RESET_TIME_Sec));
  EXPECT_EQ(FindConfigKey("INI_FOURBANK "), &KeyInfo(ConfigKey::INI_FOURBANK));
  EXPECT_EQ(FindConfigKey("NO_SUCH_KEY"), nullptr);
}

}  // namespace
}  // namespace config
