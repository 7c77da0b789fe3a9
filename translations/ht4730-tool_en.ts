<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>frmMain</name>
    <message>
        <source>数据采集通讯状态指示</source>
        <translation>Link state</translation>
    </message>
    <message>
        <source>串口设置</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>串口号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>校验位</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>无校验</source>
        <translation>None</translation>
    </message>
    <message>
        <source>数据位</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>绿灯</source>
        <translation>green lamp</translation>
    </message>
    <message>
        <source>黄灯</source>
        <translation>yellow lamp</translation>
    </message>
    <message>
        <source>红灯</source>
        <translation>red lamp</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open port</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close port</translation>
    </message>
    <message>
        <source>串口发送数据</source>
        <translation>Data sent</translation>
    </message>
    <message>
        <source>串口接收数据</source>
        <translation>Data received</translation>
    </message>
    <message>
        <source>成功接收/循环 计数</source>
        <translation>Received / read count</translation>
    </message>
    <message>
        <source>适用产品型号</source>
        <translation>Suitable models</translation>
    </message>
    <message>
        <source>MODBUS设置</source>
        <translation>MODBUS settings</translation>
    </message>
    <message>
        <source>设备地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>功 能 码</source>
        <translation>Function</translation>
    </message>
    <message>
        <source>超始地址</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>数据长度</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>设备地址修改操作</source>
        <translation>Device address change</translation>
    </message>
    <message>
        <source>将地址      修改为  </source>
        <translation>From      to  </translation>
    </message>
    <message>
        <source>将地址</source>
        <translation>Present address</translation>
    </message>
    <message>
        <source>修改为</source>
        <translation>New address</translation>
    </message>
    <message>
        <source>执行</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>读地址</source>
        <translation>Read address</translation>
    </message>
    <message>
        <source>RK53及RK67系列通过产品内部拔码开关修改地址，软件修改仅限RK52系列</source>
        <translation>RK53, RK67: set by the DIP switch inside; by software RK52 only</translation>
    </message>
    <message>
        <source>温度值</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>湿度值</source>
        <translation>Humidity</translation>
    </message>
    <message>
        <source>报警状态</source>
        <translation>Alarm state</translation>
    </message>
    <message>
        <source>温度误差校准</source>
        <translation>Temp. calibration</translation>
    </message>
    <message>
        <source>湿度误差校准</source>
        <translation>Hum. calibration</translation>
    </message>
    <message>
        <source>温度报警上限</source>
        <translation>Temp. high alarm</translation>
    </message>
    <message>
        <source>温度报警下限</source>
        <translation>Temp. low alarm</translation>
    </message>
    <message>
        <source>湿度报警上限</source>
        <translation>Hum. high alarm</translation>
    </message>
    <message>
        <source>湿度报警下限</source>
        <translation>Hum. low alarm</translation>
    </message>
    <message>
        <source>数据及参数查询</source>
        <translation>Data and parameters</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>值范围为：-10.00到10.00</source>
        <translation>Range: -10.00 to 10.00</translation>
    </message>
    <message>
        <source>值:2400,4800,9600,19200</source>
        <translation>2400,4800,9600,19200</translation>
    </message>
    <message>
        <source>值范围为：1，2，4，8</source>
        <translation>Range: 1, 2, 4, 8</translation>
    </message>
    <message>
        <source>值范围为：4000-4095</source>
        <translation>Range: 4000-4095</translation>
    </message>
    <message>
        <source>值范围为：750-9000</source>
        <translation>Range: 750-9000</translation>
    </message>
    <message>
        <source>默认值</source>
        <translation>Defaults</translation>
    </message>
    <message>
        <source>定时时长(ms)</source>
        <translation>Period (ms)</translation>
    </message>
    <message>
        <source>单次</source>
        <translation>Once</translation>
    </message>
    <message>
        <source>循环</source>
        <translation>Cycle</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>设备信息</source>
        <translation>Device info</translation>
    </message>
    <message>
        <source>读设备信息</source>
        <translation>Read info</translation>
    </message>
    <message>
        <source>HT4730K温湿度看板工具软件</source>
        <translation>HT4730K Temperature and Humidity Board Tool</translation>
    </message>
</context>
<context>
    <name>texts</name>
    <message>
        <source>你输入的设备地址格式有误!</source>
        <translation>the station must be a number from 0 to 255</translation>
    </message>
    <message>
        <source>你输入的功能码格式有误!</source>
        <translation>the function code must be a number from 0 to 255</translation>
    </message>
    <message>
        <source>你输入的数据长度格式有误!</source>
        <translation>the register count must be a number</translation>
    </message>
    <message>
        <source>你输入的起始地址格式有误!</source>
        <translation>the start register must be a number from 0 to 255</translation>
    </message>
    <message>
        <source>你输入的数据长度格式有误,正确的值应该为1-10!</source>
        <translation>the register count must lie from 1 to 10</translation>
    </message>
    <message>
        <source>你输入的定时时长格式有误，应该为数字，值范围为100-60000!</source>
        <translation>the period must be a number of milliseconds from 50 to 60000</translation>
    </message>
    <message>
        <source>你输入的定时时长格式有误，应该为数字，值范围为50-60000!</source>
        <translation>the period must lie from 50 to 60000 ms</translation>
    </message>
    <message>
        <source>你输入的值有误，请输入0-9的数据，不能含字母！</source>
        <translation>the value must be a number</translation>
    </message>
    <message>
        <source>你输入的值有误，正确的值范围为-10到10!</source>
        <translation>a calibration must lie from -10 to 10</translation>
    </message>
    <message>
        <source>你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!</source>
        <translation>the baud rate must be 2400, 4800, 9600, 19200 or 38400</translation>
    </message>
    <message>
        <source>你输入的值超出寄存器范围!</source>
        <translation>the value does not fit the board&apos;s 16-bit register</translation>
    </message>
    <message>
        <source>你输入的原设备地址格式有误!</source>
        <translation>the present address must be a number</translation>
    </message>
    <message>
        <source>你输入的目标设备地址格式有误!</source>
        <translation>the new address must be a number</translation>
    </message>
    <message>
        <source>请指定正确的设备地址，正确值范围为1-250</source>
        <translation>an address must lie from 1 to 250</translation>
    </message>
    <message>
        <source>请指定正确的设备地址，正确值范围为1-250!</source>
        <translation>an address must lie from 1 to 250</translation>
    </message>
    <message>
        <source>请选择端口</source>
        <translation>choose a port</translation>
    </message>
    <message>
        <source>打开串口出错，请确定串口是否已被占用</source>
        <translation>the serial port is not open: check whether another program holds it</translation>
    </message>
    <message>
        <source>串口已打开或被占用！</source>
        <translation>the serial port is open already or in use</translation>
    </message>
    <message>
        <source>出错提示</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>数据发送失败，请检查串口连接!</source>
        <translation>sending failed: check the serial connection</translation>
    </message>
    <message>
        <source>应答正确</source>
        <translation>the answer is intact</translation>
    </message>
    <message>
        <source>应答不完整</source>
        <translation>the answer is incomplete</translation>
    </message>
    <message>
        <source>应答CRC校验错误</source>
        <translation>the answer&apos;s CRC is wrong</translation>
    </message>
    <message>
        <source>应答来自其他设备地址</source>
        <translation>the answer comes from another station</translation>
    </message>
    <message>
        <source>应答功能码不符</source>
        <translation>the answer is of another function</translation>
    </message>
    <message>
        <source>设备返回异常应答</source>
        <translation>the board answered with an exception</translation>
    </message>
    <message>
        <source>应答与所发请求不符</source>
        <translation>the answer is not the answer to this request</translation>
    </message>
    <message>
        <source>收到的是所发请求的回显</source>
        <translation>the answer begins with the request&apos;s own bytes; the adapter echoes each request</translation>
    </message>
</context>
</TS>
