// The names the launcher keeps for itself in an installation folder, each written once here. A
// manifest may never list them: the update pass refuses a manifest that does.
#pragma once

namespace sorvan::installLayout {

// The update lock (see "update/updatelock.h"); it exists only while a pass holds it.
inline constexpr const char* updateLock = "sorvan-update.lock";

// The launcher's own folder for what it remembers between runs.
inline constexpr const char* stateFolder = ".sorvan";

// The launcher's diagnostic logs, one file per run (see "platform/runlog.h").
inline constexpr const char* logsFolder = "logs";

// In the state folder: the newest signed server documents taken (see "update/signedhistory.h").
inline constexpr const char* signedDocuments = "signed-documents";

// In the state folder: the index of verified files (see "update/fileindex.h").
inline constexpr const char* verifiedIndex = "index";

// In the state folder: the last manifest a pass took, with its signature and validators, asked
// for again conditionally (see "update/keptmanifest.h").
inline constexpr const char* keptManifest = "manifest";

// Appended to a kept file's name while its new content is written (platform::writeFileAtomically).
inline constexpr const char* temporarySuffix = ".tmp";

// Appended to a file's name while it downloads; the verified copy then takes the file's name.
inline constexpr const char* partSuffix = ".part";

// Appended to a file's name beside its unfinished ".part": what the part is a part of, so that a
// later pass can continue it (see "update/patch.h").
inline constexpr const char* resumeSuffix = ".part.resume";

// Appended to the launcher's file name when an update moves the running build aside (Windows).
inline constexpr const char* asideSuffix = ".old";

// When something that cannot be cleared stands at "<launcher>.old" (a folder with files, a build
// still running), the move aside takes the first free of "<launcher>.1.old" to this number.
inline constexpr int furtherAsideNames = 9;

} // namespace sorvan::installLayout
