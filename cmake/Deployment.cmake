# Deployment defaults. Every value can be overridden per machine in the
# [SOFTWARE\Tandrel\TandrelDocumentEditor\Deployment] section of the machine-wide
# settings file (see README.md). The defaults use the reserved domain
# tandrel.example, so a build nobody configured talks to nobody.
set(TANDREL_HOST_US "https://www.tandrel.example/" CACHE STRING "Service host of domain code us")
set(TANDREL_HOST_US2 "https://us2.tandrel.example/" CACHE STRING "Service host of domain code us2")
set(TANDREL_HOST_EU "https://eu.tandrel.example/" CACHE STRING "Service host of domain code eu")
set(TANDREL_STATISTICS_URL "https://www.tandrel.example/stat/documenteditor_win" CACHE STRING "Usage statistics endpoint")
set(TANDREL_ORIGIN_SUFFIX ".tandrel.example" CACHE STRING "Trusted origin suffix of the relay")
set(TANDREL_RELAY_HOST_NAME "local-editor.tandrel.example" CACHE STRING "Host name in the relay certificate")
set(TANDREL_AGENT_HOST_NAME "agent.tandrel.example" CACHE STRING "Origin host name the agent sends")
set(TANDREL_ERROR_REPORT_DSN "" CACHE STRING "Error-collection DSN (empty: none)")
set(TANDREL_SUPPORT_EMAIL "support@tandrel.example" CACHE STRING "Support e-mail address")
set(TANDREL_SYSCONF_DIR "/etc/tandrel" CACHE PATH "Default folder of the machine-wide settings file")
