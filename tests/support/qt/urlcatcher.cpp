/*
 * Registers itself as the QDesktopServices handler for five schemes and appends each address Open
 * receives to urls, until the destructor unregisters it.
 */
#include "support/qt/urlcatcher.h"

#include <QDesktopServices>

namespace {
constexpr const char* kSchemes[] = {"http", "https", "ftp", "file", "mailto"};
}

UrlCatcher::UrlCatcher() {
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "Open");
}

UrlCatcher::~UrlCatcher() {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
}

void UrlCatcher::Open(const QUrl& url) {
    urls.push_back(url.toString().toStdString());
}
