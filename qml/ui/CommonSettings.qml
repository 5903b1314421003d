import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: commonSettingsWindow
    width: 800
    height: 600

    ScrollView {
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth

        ColumnLayout {
            width: parent.width - 2 * 20
            x: 20
            y: 20
            spacing: 20

            GeneralSettings {
                Layout.fillWidth: true
            }
            GameResources {
                Layout.fillWidth: true
            }
            VersionInfo {
                Layout.fillWidth: true
            }
        }
    }
}
