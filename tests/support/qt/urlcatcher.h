// Takes every address handed to the desktop (QDesktopServices::openUrl) for the usual schemes
// instead of opening it, for as long as it lives.
#pragma once

#include <QObject>
#include <QUrl>
#include <string>
#include <vector>

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;

    std::vector<std::string> urls;

public slots:
    void Open(const QUrl& url);
};
