import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

GroupBox {
    title: "版本信息"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 20

        Button {
            objectName: "launcherVersionUpdateButton"
            text: "启动器版本更新"
            padding: 10
        }

        Button {
            objectName: "gameVersionUpdateButton"
            text: "游戏版本更新"
        }
    }
}
