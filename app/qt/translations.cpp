#include "app/qt/translations.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QTreeView>

namespace {

// The type names of folders, drives and links, which Debian's qtbase_zh_CN.qm lacks.
class FileTypeTranslator : public QTranslator {
 public:
  using QTranslator::QTranslator;

  QString translate(const char* context, const char* source, const char*, int) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return QString();
    static const struct {
      const char* english;
      const char* chinese;
    } kNames[] = {
        {"Folder", "文件夹"}, {"Drive", "驱动器"}, {"Shortcut", "快捷方式"}, {"Unknown", "未知"}};
    for (const auto& name : kNames) {
      if (qstrcmp(source, name.english) == 0) return QString::fromUtf8(name.chinese);
    }
    return QString();
  }
  bool isEmpty() const override { return false; }
};

// QFileSystemModel's columns.
enum FileColumn { kSize = 1, kType = 2, kDate = 3 };

// The file dialog's model as it is, but with the size and the date of change written in the
// default locale (QFileSystemModel writes them in the system's).
class LocaleFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr) return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    switch (index.column()) {
      case kSize:
        if (files->isDir(source)) break;  // folders show no size
        return QLocale().formattedDataSize(files->size(source));
      case kDate:
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
      default:
        break;
    }
    return QIdentityProxyModel::data(index, role);
  }
};

}  // namespace

bool InstallChineseTranslations(QApplication& application) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  QLocale::setDefault(chinese);
  // Owned by the application, so that they live as long as the texts they translate. The one
  // installed last is asked first: ours answers only the names Debian's file lacks.
  auto* translator = new QTranslator(&application);
  const bool debian = translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                                       QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (debian) {
    QApplication::installTranslator(translator);
  } else {
    delete translator;
  }
  QApplication::installTranslator(new FileTypeTranslator(&application));
  return debian;
}

void UseChineseFileDialog(QFileDialog& dialog) {
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setProxyModel(new LocaleFileColumns(&dialog));
  // Qt sizes the type and date columns for English texts: the Chinese ones are wider, so each
  // folder that loads widens them to what it shows, and the dialog is wide enough for them.
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* files = dialog.findChild<QFileSystemModel*>();
  if (view == nullptr || files == nullptr) return;
  QObject::connect(files, &QFileSystemModel::directoryLoaded, view, [view] {
    for (int column : {kSize, kType, kDate}) view->resizeColumnToContents(column);
  });
  dialog.resize(760, 480);
}
