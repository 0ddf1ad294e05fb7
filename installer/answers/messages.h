// The operator-facing texts of answers-file import and upload.
#pragma once

#include <string_view>

namespace brenlo::answers {

// ParseFile returns this for every input it refuses, so broken JSON and a foreign file read alike.
inline constexpr std::string_view kNotAnswersFile = "файл не является конфигурацией инсталлятора";
inline constexpr std::string_view kIncompatible = "конфигурация несовместима с этой версией инсталлятора";
inline constexpr std::string_view kPasswordRequired = "файл зашифрован — требуется пароль";
// Used both for undecodable Base64 in a sealed file and for failed GCM authentication.
inline constexpr std::string_view kBadPasswordOrDamaged = "неверный пароль или файл повреждён";
inline constexpr std::string_view kDamagedPrefix = "конфигурация повреждена";
inline constexpr std::string_view kUnreadableUpload = "файл не читается";
inline constexpr std::string_view kInvalidBody = "invalid body";

}  // namespace brenlo::answers
