<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR" sourcelanguage="zh_CN">
<context>
    <name>Zarvek::UIController</name>
    <message>
        <source>Please select the download directory</source>
        <translation>다운로드 폴더를 선택하세요</translation>
    </message>
</context>
<context>
    <name>ZarvekLauncherClass</name>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>下载游戏资源中</source>
        <translation>게임 리소스 다운로드 중</translation>
    </message>
    <message>
        <source>下载速度：</source>
        <translation>다운로드 속도:</translation>
    </message>
    <message>
        <source>修改安装路径</source>
        <translation>설치 경로 변경</translation>
    </message>
    <message>
        <source>存放位置</source>
        <translation>저장 위치</translation>
    </message>
    <message>
        <source>正在初始化</source>
        <translation>초기화 중</translation>
    </message>
    <message>
        <source>砂岩回廊</source>
        <translation>Quarlo Vesh</translation>
    </message>
    <message>
        <source>砂岩回廊启动器</source>
        <translation>Quarlo Vesh 런처</translation>
    </message>
    <message>
        <source>预计剩余时间：</source>
        <translation>남은 예상 시간:</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>下载完成，资源正在校验中...</source>
        <translation>다운로드 완료, 리소스 확인 중...</translation>
    </message>
    <message>
        <source>下载完成，资源正在解压中，请耐心等候数分钟...</source>
        <translation>다운로드 완료, 리소스 압축 해제 중입니다. 몇 분만 기다려 주세요...</translation>
    </message>
    <message>
        <source>下载游戏资源中： %1% (%2/%3)</source>
        <translation>게임 리소스 다운로드 중: %1% (%2/%3)</translation>
    </message>
    <message>
        <source>下载速度：%1</source>
        <translation>다운로드 속도: %1</translation>
    </message>
    <message>
        <source>下载遇到未知错误，请重新下载</source>
        <translation>알 수 없는 다운로드 오류입니다. 다시 다운로드하세요.</translation>
    </message>
    <message>
        <source>严重错误</source>
        <translation>심각한 오류</translation>
    </message>
    <message>
        <source>加密出错</source>
        <translation>암호화 오류</translation>
    </message>
    <message>
        <source>启动器不完整，请卸载并重新安装启动器！</source>
        <translation>런처가 불완전합니다. 런처를 제거한 후 다시 설치하세요!</translation>
    </message>
    <message>
        <source>安装路径不存在，请重新指定安装路径</source>
        <translation>설치 경로가 없습니다. 설치 경로를 다시 지정하세요.</translation>
    </message>
    <message>
        <source>开始游戏</source>
        <translation>게임 시작</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>알림</translation>
    </message>
    <message>
        <source>更改版本成功,版本号：</source>
        <translation>버전 변경 성공, 버전:</translation>
    </message>
    <message>
        <source>更新启动器</source>
        <translation>런처 업데이트</translation>
    </message>
    <message>
        <source>更新游戏</source>
        <translation>게임 업데이트</translation>
    </message>
    <message>
        <source>有新版本的启动器可用，是否现在更新？</source>
        <translation>새 버전의 런처가 있습니다. 지금 업데이트하시겠습니까?</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>알 수 없음</translation>
    </message>
    <message>
        <source>正在下载</source>
        <translation>다운로드 중</translation>
    </message>
    <message>
        <source>正在初始化</source>
        <translation>초기화 중</translation>
    </message>
    <message>
        <source>正在校验</source>
        <translation>확인 중</translation>
    </message>
    <message>
        <source>正在游戏</source>
        <translation>게임 중</translation>
    </message>
    <message>
        <source>正在解压</source>
        <translation>압축 해제 중</translation>
    </message>
    <message>
        <source>游戏不完整，请卸载并重新下载安装游戏！</source>
        <translation>게임이 불완전합니다. 게임을 제거한 후 다시 설치하세요!</translation>
    </message>
    <message>
        <source>空间不足，请重新选择安装位置</source>
        <translation>공간이 부족합니다. 설치 위치를 다시 선택하세요.</translation>
    </message>
    <message>
        <source>网络异常：无法连接网络及更新程序，请检查网络情况</source>
        <translation>네트워크 오류: 네트워크 및 업데이트 프로그램에 연결할 수 없습니다. 네트워크를 확인하세요</translation>
    </message>
    <message>
        <source>网络异常：资源无法找到，请联系官方客服</source>
        <translation>네트워크 오류: 리소스를 찾을 수 없습니다. 고객 지원에 문의하세요</translation>
    </message>
    <message>
        <source>网络异常：连接访问被拒绝，已暂停下载，请检查网络情况</source>
        <translation>네트워크 오류: 연결이 거부되어 다운로드를 일시 중지했습니다. 네트워크를 확인하세요</translation>
    </message>
    <message>
        <source>网络连接失败，已达到最大重试次数，请稍后重试或检查网络连接。</source>
        <translation>네트워크 연결에 실패했고 최대 재시도 횟수에 도달했습니다. 나중에 다시 시도하거나 네트워크를 확인하세요.</translation>
    </message>
    <message>
        <source>服务器响应过慢，已暂停下载，请稍后重试。</source>
        <translation>서버 응답이 너무 느려 다운로드를 일시 중지했습니다. 나중에 다시 시도하세요.</translation>
    </message>
    <message>
        <source>服务器发送了压缩的内容，无法写入文件，请联系官方客服</source>
        <translation>서버가 파일에 쓸 수 없는 압축된 내용을 보냈습니다. 고객센터에 문의하세요.</translation>
    </message>
    <message>
        <source>获得游戏</source>
        <translation>게임 받기</translation>
    </message>
    <message>
        <source>解压失败，遇到未知错误，请重新下载</source>
        <translation>압축 해제 실패: 알 수 없는 오류입니다. 다시 다운로드하세요.</translation>
    </message>
    <message>
        <source>空间不足，解压失败，请清理磁盘空间后重试</source>
        <translation>공간이 부족하여 압축을 해제하지 못했습니다. 디스크 공간을 확보한 후 다시 시도하세요.</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>경고</translation>
    </message>
    <message>
        <source>读取配置文件失败，请重新打开启动器</source>
        <translation>설정 파일을 읽지 못했습니다. 런처를 다시 여세요.</translation>
    </message>
    <message>
        <source>远程主机关闭连接，请稍后重试或检查网络连接。</source>
        <translation>원격 호스트가 연결을 닫았습니다. 나중에 다시 시도하거나 네트워크를 확인하세요.</translation>
    </message>
    <message>
        <source>选择安装位置</source>
        <translation>설치 위치 선택</translation>
    </message>
    <message>
        <source>配置文件不正确，请重新下载并安装启动器</source>
        <translation>설정 파일이 올바르지 않습니다. 런처를 다시 다운로드하여 설치하세요.</translation>
    </message>
    <message>
        <source>砂岩回廊</source>
        <translation>Quarlo Vesh</translation>
    </message>
    <message>
        <source>写入文件失败：%1</source>
        <translation>파일을 쓰지 못했습니다: %1</translation>
    </message>
    <message>
        <source>网络异常：%1，已暂停下载</source>
        <translation>네트워크 오류: %1. 다운로드를 일시 중지했습니다.</translation>
    </message>
    <message>
        <source>服务器上的文件与资源列表不符，请联系官方客服</source>
        <translation>서버의 파일이 패키지 목록과 일치하지 않습니다. 고객 지원에 문의하세요.</translation>
    </message>
    <message>
        <source>游戏资源列表已损坏，请联系官方客服</source>
        <translation>게임 리소스 목록이 손상되었습니다. 고객 지원에 문의하세요.</translation>
    </message>
    <message>
        <source>文件校验失败，请稍后重试或联系官方客服</source>
        <translation>다운로드한 파일의 검증에 실패했습니다. 나중에 다시 시도하거나 고객 지원에 문의하세요.</translation>
    </message>
    <message>
        <source>网络已断开，恢复后自动重新连接</source>
        <translation>네트워크 끊김, 복구되면 다시 연결합니다</translation>
    </message>
    <message>
        <source>连接中断，%1 秒后重新连接（第 %2/%3 次）</source>
        <translation>연결 끊김, %1초 후 다시 연결 (%2/%3회)</translation>
    </message>
    <message>
        <source>连接中断，正在重新连接（第 %1/%2 次）</source>
        <translation>연결 끊김, 다시 연결 중 (%1/%2회)</translation>
    </message>
</context>
</TS>
