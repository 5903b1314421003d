import QtQuick 2.15

QtObject {
    id: fluentStyle

    property color primary: "#0078D7"
    property color secondary: "#E9E9E9"
    property color background: "#000000"
    property color text: "#323130"

    property font normalFont: Qt.font({ family: "Segoe UI", pointSize: 12 })
    property font smallFont: Qt.font({ family: "Segoe UI", pointSize: 10 })
}
