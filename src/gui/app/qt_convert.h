#pragma once
// Text and paths between the core (UTF-8 std::string, std::filesystem::path)
// and Qt. Paths go through UTF-16 both ways, so any file name shows and opens.

#include <QString>
#include <filesystem>
#include <string>

namespace vexlo::gui {

inline QString ToQt(const char* s) { return QString::fromUtf8(s); }
inline QString ToQt(const std::string& s) { return QString::fromStdString(s); }
inline std::string FromQt(const QString& s) { return s.toStdString(); }
inline QString ToQt(const std::filesystem::path& p) { return QString::fromStdU16String(p.u16string()); }
inline std::filesystem::path ToPath(const QString& s) { return std::filesystem::path(s.toStdU16String()); }

}  // namespace vexlo::gui
