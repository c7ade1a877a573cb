#pragma once
// Facts about this machine and the program's own version, each as text.
#include <QString>

QString sm_GetMACAddress();
QString sm_GetAdapterInfo(unsigned char Lana);
QString sm_GetSerialID();
QString sm_GetPCName();
QString sm_Get_Login_UserName();
QString sm_GetIP();
QString sm_Version();
