/*
 * Starts the room program: loads the texts, picks the language, looks for an instance already
 * running and otherwise shows the room's dialog until it closes. The texts come before the
 * instance check because the notice about a running instance is shown in the user's language. The
 * program folder and the language file are kept in variables shared by the whole process;
 * InitInstance sets both and withdraws the language file before freeing it.
 */
#include "roomclient/katopcapp.h"

#include <QMessageBox>
#include <cctype>
#include <string>
#include <vector>

#include "common/launchparams.h"
#include "common/phrasebank.h"
#include "platform/paths.h"
#include "platform/qt/instancewatch.h"
#include "platform/singleinstance.h"
#include "platform/syslang.h"
#include "roomclient/p2pcheck.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/skin/skinbuttons.h"

namespace {

std::string g_program_dir;
LanguageFile* g_language = nullptr;

std::string Lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127, hence the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

const char* InstanceNameForAppType(int32_t apptype) {
    // Every non-zero type shares one name, so two such rooms count as the same instance whatever
    // their exact types.
    return apptype != 0 ? kMeetingInstanceName : kClassroomInstanceName;
}

int LanguageIndexFromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier], BCP 47 style "zh-Hant-TW" too.
    size_t end = locale.find_first_of(".@");
    // "zh_TW.UTF-8" is cut to "zh_tw" and then split into "zh" and "tw". Without a codeset or
    // modifier the whole name is kept.
    std::string name = Lower(locale.substr(0, end));
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t cut = name.find_first_of("_-", start);
        // At least one part is stored even for an empty locale, so reading parts[0] below is valid
        // and an empty locale ends as English.
        parts.push_back(name.substr(start, cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    if (parts[0] != "zh") return kLangEnglish;
    // The script is searched in a pass of its own so that it wins over the territory: "zh-Hant-CN"
    // is Traditional. A bare "zh" matches neither pass and gives English.
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "hans") return kLangSimplifiedChinese;
        if (parts[i] == "hant") return kLangTraditionalChinese;
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& t = parts[i];
        if (t == "cn") return kLangSimplifiedChinese;
        // Singapore reads Traditional texts and Macau English, as the system languages map them.
        if (t == "tw" || t == "hk" || t == "sg") return kLangTraditionalChinese;
    }
    return kLangEnglish;
}

const std::string& RoomProgramDir() {
    return g_program_dir;
}

void SetRoomProgramDir(const std::string& dir) {
    g_program_dir = dir;
    // File names are appended directly to this folder, so it ends in a slash. An empty folder
    // stays empty, since a lone slash would mean the root.
    if (!g_program_dir.empty() && g_program_dir.back() != '/') g_program_dir.push_back('/');
}

LanguageFile* RoomLanguage() {
    return g_language;
}

void SetRoomLanguage(LanguageFile* texts) {
    g_language = texts;
}

bool CkatopcApp::InitInstance(const std::string& command_line) {
    SetRoomProgramDir(ProgramDir());
    LanguageFile* texts = load_lang((RoomProgramDir() + "katopc.txt").c_str());
    SetRoomLanguage(texts);
    LangFileSkinTexts skin_texts(texts);
    SetSkinTexts(&skin_texts);
    SetCurrentLangIndex(LanguageIndexFromLocale(SystemLocaleName()));

    const int32_t apptype = LaunchAppType(command_line.c_str());
    const char* instance_name = InstanceNameForAppType(apptype);
    SingleInstance instance(instance_name);
    if (instance.Acquire() == SingleInstance::Result::kRunning) {
        // The notice first: the user confirms it, then sees the running window come forward.
        QMessageBox::information(
            nullptr, QString::fromUtf8(get_lang(texts, "kpc_msg_1", CurrentLangIndex())),
            QString::fromUtf8(get_lang(texts, "kpc_msg_67", CurrentLangIndex())));
        SingleInstance::AskToRaise(instance_name, instance.Dir(), kRaiseRequestTimeoutMs);
    } else {
        // A lock that cannot be taken at all does not stop the start.
        CheckConflictingPrograms();
        {
            // The inner block destroys the watcher first, then the dialog, and both before the
            // instance is released. No raise request can therefore reach a dialog that is gone,
            // and the lock is held as long as the dialog exists.
            CkatopcDlg dlg;
            ReadLaunchParams(command_line.c_str(), dlg.Params());
            dlg.SetAppType(apptype);
            InstanceRaiseWatcher watcher(instance);
            QObject::connect(&watcher, &InstanceRaiseWatcher::raiseRequested, &dlg,
                             [&dlg] { RaiseWindow(&dlg); });
            dlg.DoModal();
        }
        instance.Release();
    }
    // The skin texts are a local object and the language file is freed below, so both shared
    // pointers are cleared first.
    SetSkinTexts(nullptr);
    SetRoomLanguage(nullptr);
    free_lang(texts);
    // Both paths return false: the session has either run to its end in DoModal or been left to
    // the running instance.
    return false;
}
