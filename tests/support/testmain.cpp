// Test entry: one QApplication (offscreen) and one GMime initialisation for the whole process.
#include <gmime/gmime.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// GoogleTest takes ownership of the registered instance and deletes it, so main never does.
class GMimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { g_mime_init(); }
    void TearDown() override { g_mime_shutdown(); }
};

}  // namespace

int main(int argc, char **argv)
{
    // Must precede the QApplication constructor, which reads the platform choice; a value already
    // set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before app so the directory outlives it; the destructor removes it when main
    // returns.
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Qt expects a runtime directory to be accessible by its owner alone (0700).
        QFile::setPermissions(runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new GMimeEnvironment);
    return RUN_ALL_TESTS();
}
