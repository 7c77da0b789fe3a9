#include "ctl/input_file.h"

#include <QFile>
#include <QFileInfo>

namespace ctl {

bool readWholeFile(const std::string &path, const std::string &what, std::string &content, std::string &message)
{
    const QFileInfo info(QString::fromStdString(path));
    if (info.isDir()) {
        message = path + " is a folder, not a " + what;
        return false;
    }
    if (!info.exists()) {
        message = path + ": no such file";
        return false;
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        message = "cannot read " + path + ": " + file.errorString().toStdString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        message = "cannot read " + path + ": " + file.errorString().toStdString();
        return false;
    }
    content.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

} // namespace ctl
