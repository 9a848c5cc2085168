#include "MediaFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace apptest {

namespace {

const QStringList kPicture{"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25"};
const QStringList kTone{"-f", "lavfi", "-i", "sine=frequency=440"};
const QStringList kH264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

struct Recipe {
    QString name;
    // What ffmpeg is given after "-v error -y"; @OUT@ stands for the output directory.
    QStringList arguments;
};

QList<Recipe> Recipes() {
    const QStringList aac{"-c:a", "aac"};
    return {
        {"clip.mp4", kPicture + kTone + QStringList{"-t", "8"} + kH264 + aac +
                         QStringList{"-movflags", "+faststart", "@OUT@/clip.mp4"}},
        {"portrait.mp4", QStringList{"-f", "lavfi", "-i", "testsrc=size=180x320:rate=25", "-t", "3"} + kH264 +
                             QStringList{"-movflags", "+faststart", "@OUT@/portrait.mp4"}},
        {"grey.mp4", QStringList{"-f", "lavfi", "-i", "color=c=0x707070:size=320x180:rate=25", "-t", "3"} +
                         kH264 + QStringList{"-movflags", "+faststart", "@OUT@/grey.mp4"}},
        {"long.mp4", kPicture + kTone + QStringList{"-t", "20"} + kH264 + QStringList{"-g", "25"} + aac +
                         QStringList{"-movflags", "+faststart", "@OUT@/long.mp4"}},
        {"hls/index.m3u8", kPicture + kTone + QStringList{"-t", "20"} + kH264 + QStringList{"-g", "25"} +
                               aac +
                               QStringList{"-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                                           "-hls_segment_filename", "@OUT@/seg%03d.ts", "@OUT@/index.m3u8"}},
    };
}

} // namespace

QString MediaFixtureDirectory() {
    return QStringLiteral(VR_MEDIA_FIXTURE_DIR);
}

QString MediaFixture(const QString& name) {
    const QDir root(MediaFixtureDirectory());
    QString path = root.filePath(name);
    if (QFileInfo::exists(path)) {
        return path;
    }
    const QList<Recipe> recipes = Recipes();
    const auto recipe =
        std::find_if(recipes.begin(), recipes.end(), [&name](const Recipe& r) { return r.name == name; });
    if (recipe == recipes.end()) {
        qWarning("no media fixture named %s", qPrintable(name));
        return {};
    }
    // A fixture in a directory of its own (hls/) is made whole in a temporary directory and that
    // directory renamed; a single file is made in a temporary directory and the file renamed.
    const QString top = name.section(QLatin1Char('/'), 0, 0);
    const bool isDirectory = name.contains(QLatin1Char('/'));
    if (!root.mkpath(QStringLiteral("."))) {
        qWarning("cannot make %s", qPrintable(root.path()));
        return {};
    }
    QTemporaryDir work(root.filePath(QStringLiteral(".making-XXXXXX")));
    if (!work.isValid()) {
        qWarning("cannot make a temporary directory under %s", qPrintable(root.path()));
        return {};
    }
    QStringList arguments{"-v", "error", "-y"};
    for (QString argument : recipe->arguments) {
        arguments.append(argument.replace(QStringLiteral("@OUT@"), work.path()));
    }
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral(VR_FFMPEG), arguments);
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg could not make %s: %s", qPrintable(name), ffmpeg.readAllStandardError().constData());
        return {};
    }
    const QString made = isDirectory ? work.path() : work.filePath(name);
    // Another test may have made it meanwhile: then its copy stays and ours goes with `work`.
    const bool moved = QDir().rename(made, root.filePath(top));
    if (isDirectory && moved) {
        work.setAutoRemove(false); // it is the fixture now
    }
    if (!QFileInfo::exists(path)) {
        qWarning("cannot move %s into place", qPrintable(made));
        return {};
    }
    return path;
}

} // namespace apptest
