// A settings file of its own for each test, loaded into the station's configuration record.
#pragma once

#include <QString>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/load_configuration.h"
#include "config/station_config.h"
#include "config/test_files.h"

class TestFolder {
 public:
  std::string Ini() const { return folder_.File("KVD40RB.INI"); }
  const std::filesystem::path& dir() const { return folder_.path(); }

  // Writes the settings file (GBK bytes as given) and loads it into TheStationConfig.
  bool Load(const std::string& content) {
    std::ofstream(Ini(), std::ios::binary | std::ios::trunc) << content;
    config::TheStationConfig() = config::StationConfig{};
    return config::LoadConfiguration(Ini(), config::TheStationConfig()).result ==
           config::ConfigLoadResult::kAccepted;
  }
  std::string ReadIni() const { return config_test::ReadFile(Ini()); }

  // Writes an ISO 9660 image named `name` in the folder; its path.
  std::string WriteIso(const std::string& name) const {
    const std::filesystem::path path = dir() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << config_test::IsoImage();
    return path.string();
  }

  static std::string ValidIni(const std::string& extra = "") {
    return "[KVD40RB_IIR]\r\nV_NAME=Prod\r\nP_NAME=Maker\r\nVID=1234\r\nPID=5678\r\n" + extra;
  }

 private:
  config_test::TempFolder folder_;
};
