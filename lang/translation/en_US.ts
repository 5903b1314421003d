<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Zarvek::UIController</name>
    <message>
        <source>Please select the download directory</source>
        <translation>Please select the download directory</translation>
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
        <translation>Downloading Game Resources</translation>
    </message>
    <message>
        <source>下载速度：</source>
        <translation>Download Speed:</translation>
    </message>
    <message>
        <source>修改安装路径</source>
        <translation>Change installation path</translation>
    </message>
    <message>
        <source>存放位置</source>
        <translation>Storage Location</translation>
    </message>
    <message>
        <source>正在初始化</source>
        <translation>Initializing</translation>
    </message>
    <message>
        <source>砂岩回廊</source>
        <translation>Quarlo Vesh</translation>
    </message>
    <message>
        <source>砂岩回廊启动器</source>
        <translation>Quarlo Vesh Launcher</translation>
    </message>
    <message>
        <source>预计剩余时间：</source>
        <translation>Estimated Time Remaining:</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>下载完成，资源正在校验中...</source>
        <translation>Download complete, verifying resources...</translation>
    </message>
    <message>
        <source>下载完成，资源正在解压中，请耐心等候数分钟...</source>
        <translation>Download complete, extracting resources, please wait a few minutes...</translation>
    </message>
    <message>
        <source>下载游戏资源中： %1% (%2/%3)</source>
        <translation>Downloading Game Resources: %1% (%2/%3)</translation>
    </message>
    <message>
        <source>下载速度：%1</source>
        <translation>Download Speed: %1</translation>
    </message>
    <message>
        <source>下载遇到未知错误，请重新下载</source>
        <translation>Notice: Download encountered an unknown error. Please redownload.</translation>
    </message>
    <message>
        <source>严重错误</source>
        <translation>Severe error</translation>
    </message>
    <message>
        <source>加密出错</source>
        <translation>Encryption Error</translation>
    </message>
    <message>
        <source>启动器不完整，请卸载并重新安装启动器！</source>
        <translation>Notice: The launcher is incomplete. Please uninstall and reinstall the launcher!</translation>
    </message>
    <message>
        <source>安装路径不存在，请重新指定安装路径</source>
        <translation>Notice: Installation path does not exist. Please specify a new installation path.</translation>
    </message>
    <message>
        <source>开始游戏</source>
        <translation>Start Game</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>更改版本成功,版本号：</source>
        <translation>Version change successful, version:</translation>
    </message>
    <message>
        <source>更新启动器</source>
        <translation>Update launcher</translation>
    </message>
    <message>
        <source>更新游戏</source>
        <translation>Update Game</translation>
    </message>
    <message>
        <source>有新版本的启动器可用，是否现在更新？</source>
        <translation>Update launcher: A new version of the launcher is available. Do you want to update now?</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>正在下载</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>正在初始化</source>
        <translation>Initializing</translation>
    </message>
    <message>
        <source>正在校验</source>
        <translation>Verifying</translation>
    </message>
    <message>
        <source>正在游戏</source>
        <translation>In-game</translation>
    </message>
    <message>
        <source>正在解压</source>
        <translation>Extracting</translation>
    </message>
    <message>
        <source>游戏不完整，请卸载并重新下载安装游戏！</source>
        <translation>Notice: The game is incomplete. Please uninstall and reinstall the game!</translation>
    </message>
    <message>
        <source>空间不足，请重新选择安装位置</source>
        <translation>Notice: Insufficient space. Please select a new installation location.</translation>
    </message>
    <message>
        <source>网络异常：无法连接网络及更新程序，请检查网络情况</source>
        <translation>Network issue: Unable to connect to network or update program. Please check network connection</translation>
    </message>
    <message>
        <source>网络异常：资源无法找到，请联系官方客服</source>
        <translation>Warning, Network Error: The resource cannot be found, please contact official customer service</translation>
    </message>
    <message>
        <source>网络异常：连接访问被拒绝，已暂停下载，请检查网络情况</source>
        <translation>Warning, Network Error: Connection access denied, download paused, please check network status</translation>
    </message>
    <message>
        <source>网络连接失败，已达到最大重试次数，请稍后重试或检查网络连接。</source>
        <translation>Network connection failed, maximum retry attempts reached. Please try again later or check network connection.</translation>
    </message>
    <message>
        <source>服务器响应过慢，已暂停下载，请稍后重试。</source>
        <translation>The server is responding too slowly. The download is paused; please try again later.</translation>
    </message>
    <message>
        <source>服务器发送了压缩的内容，无法写入文件，请联系官方客服</source>
        <translation>The server sent compressed content that cannot be written to the file. Please contact customer service.</translation>
    </message>
    <message>
        <source>获得游戏</source>
        <translation>Download game</translation>
    </message>
    <message>
        <source>解压失败，遇到未知错误，请重新下载</source>
        <translation>Notice: Extraction failed. An unknown error occurred. Please download again.</translation>
    </message>
    <message>
        <source>空间不足，解压失败，请清理磁盘空间后重试</source>
        <translation>Notice: Not enough disk space to extract the game. Please free some disk space and try again.</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>读取配置文件失败，请重新打开启动器</source>
        <translation>Failed to read configuration file. Please reopen the launcher.</translation>
    </message>
    <message>
        <source>远程主机关闭连接，请稍后重试或检查网络连接。</source>
        <translation>Warning, Remote host closed connection, please try again later or check network connection.</translation>
    </message>
    <message>
        <source>选择安装位置</source>
        <translation>Select Install Location</translation>
    </message>
    <message>
        <source>配置文件不正确，请重新下载并安装启动器</source>
        <translation>Configuration file is incorrect. Please re-download and reinstall the launcher.</translation>
    </message>
    <message>
        <source>砂岩回廊</source>
        <translation>Quarlo Vesh</translation>
    </message>
    <message>
        <source>写入文件失败：%1</source>
        <translation>Could not write the file: %1</translation>
    </message>
    <message>
        <source>网络异常：%1，已暂停下载</source>
        <translation>Network error: %1. Download paused.</translation>
    </message>
    <message>
        <source>服务器上的文件与资源列表不符，请联系官方客服</source>
        <translation>The file on the server does not match the package list. Please contact customer service.</translation>
    </message>
    <message>
        <source>游戏资源列表已损坏，请联系官方客服</source>
        <translation>The game resource list is broken. Please contact customer service.</translation>
    </message>
    <message>
        <source>文件校验失败，请稍后重试或联系官方客服</source>
        <translation>The downloaded file failed verification. Please try again later or contact customer service.</translation>
    </message>
    <message>
        <source>网络已断开，恢复后自动重新连接</source>
        <translation>Offline: reconnecting once the network is back</translation>
    </message>
    <message>
        <source>连接中断，%1 秒后重新连接（第 %2/%3 次）</source>
        <translation>Reconnecting in %1 s (attempt %2 of %3)</translation>
    </message>
    <message>
        <source>连接中断，正在重新连接（第 %1/%2 次）</source>
        <translation>Reconnecting (attempt %1 of %2)...</translation>
    </message>
</context>
</TS>
