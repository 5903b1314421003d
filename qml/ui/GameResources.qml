import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

GroupBox {
    title: "游戏资源"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 20

        Label {
            text: "安装位置:"
        }

        Label {
            id: installLocationLabel
            objectName: "installLocationLabel"
            property string installLocation: ""
            text: installLocation
        }

        Button {
            id: installLocationButton
            objectName: "installLocationButton"
            text: "更改安装位置"
            padding: 10
            contentItem: Text {
                text: installLocationButton.text
                font: installLocationButton.font
                color: "darkorange"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                color: "transparent"
                border.color: "darkorange"
                border.width: 1
                radius: 2
            }
        }
    }
}
