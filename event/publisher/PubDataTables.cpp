// The tables of event texts: reasons, categories, state names and the
// attribute lists of each category.
#include "PubData.h"

using T = qel_state_status_t;

const EventReason PubData::EVENT_REASON_TABLE[40] = {
    {40, "StartedAutomationManager", 138, 20, 0, 0, 0, 0, 0, 0, 0},
    {50, "StoppedAutomationManager", 139, 30, 0, 0, 0, 0, 0, 0, 0},
    {10, "StatusSessionChanged", 137, 30, 0, 1, 19, 20, 0, 0, 0},
    {20, "StatusQuorumChanged", 137, 30, 0, 1, 15, 16, 0, 0, 0},
    {22, "AutomationDisabled", 190, 30, 0, 2, 17, 18, 0, 0, 0},
    {24, "AutomationEnabled", 191, 20, 0, 2, 17, 18, 0, 0, 0},
    {100, "ConfigurationCreated", 141, 20, 5, 6, 14, 0, 0, 0, 0},
    {120, "ConfigurationDeleted", 142, 20, 5, 6, 14, 0, 0, 0, 0},
    {200, "StatusStartableChanged", 143, 30, 1, 1, 34, 35, 0, 0, 0},
    {202, "StatusControlChanged", 143, 30, 1, 1, 73, 74, 0, 0, 0},
    {205, "StatusBindingChanged", 143, 30, 1, 1, 30, 31, 0, 0, 0},
    {210, "StatusAutomationChanged", 143, 30, 1, 1, 32, 33, 0, 0, 0},
    {215, "StatusDesiredChanged", 143, 30, 1, 1, 28, 29, 0, 0, 0},
    {220, "StatusObservedChanged", 143, 30, 1, 1, 26, 27, 0, 0, 0},
    {225, "StatusHealthChanged", 143, 30, 1, 1, 36, 37, 0, 0, 0},
    {230, "StatusCompoundChanged", 143, 30, 1, 1, 24, 25, 0, 0, 0},
    {235, "StatusCommonDesiredChanged", 143, 30, 1, 1, 41, 42, 0, 0, 0},
    {240, "StatusCommonOperationalChanged", 143, 30, 1, 1, 43, 44, 0, 0, 0},
    {245, "StatusCommonObservedChanged", 143, 30, 1, 1, 39, 40, 0, 0, 0},
    {250, "StatusCommonCompoundChanged", 143, 30, 1, 1, 68, 69, 0, 0, 0},
    {300, "StartedAutomation", 146, 20, 1, 2, 9, 24, 25, 0, 0},
    {310, "FinishedAutomation", 147, 20, 1, 2, 9, 24, 25, 0, 0},
    {320, "StartedMaintenance", 148, 30, 1, 2, 9, 12, 13, 0, 0},
    {330, "FinishedMaintenance", 149, 30, 1, 2, 9, 12, 13, 26, 0},
    {350, "ResourceSuspended", 150, 30, 1, 2, 9, 73, 74, 0, 0},
    {360, "ResourceResumed", 151, 20, 1, 2, 9, 73, 74, 0, 0},
    {410, "ResourceOnline", 152, 20, 1, 5, 9, 24, 25, 26, 70},
    {420, "ResourceOffline", 153, 20, 1, 5, 9, 24, 25, 26, 70},
    {430, "SystemJoinedCluster", 154, 20, 1, 5, 9, 26, 27, 0, 0},
    {440, "SystemLeftCluster", 155, 30, 1, 5, 9, 26, 27, 38, 0},
    {520, "ResourceDegraded", 156, 30, 1, 4, 24, 26, 0, 0, 0},
    {530, "ResourceIll", 157, 30, 1, 4, 24, 26, 36, 0, 0},
    {540, "ResourceInhibited", 158, 30, 1, 4, 9, 34, 0, 0, 0},
    {605, "SystemLeftCluster", 155, 50, 1, 3, 9, 26, 27, 38, 0},
    {610, "ResourceSacrificed", 159, 50, 1, 3, 30, 0, 0, 0, 0},
    {630, "ResourceBroken", 161, 50, 1, 3, 24, 26, 0, 0, 0},
    {640, "SystemGone", 162, 50, 1, 3, 9, 26, 12, 0, 0},
    {650, "NoQuorum", 163, 50, 0, 3, 9, 15, 0, 0, 0},
    {5, "NoStatusChange", 136, 20, 1, 7, 0, 0, 0, 0, 0},
    {0, "Unknown", 136, 30, 6, 7, 0, 0, 0, 0, 0},
};

const T PubData::EVENT_CATEGORY[5] = {
    {23, "TovaAutomation_Domain_Status_Change;tova_event_category=DomainEvent;"
         "tova_event_subcategory=StatusChanged"},
    {21, "TovaAutomation_Resource_Status_Change;tova_event_category=ResourceEvent;"
         "tova_event_subcategory=StatusChanged"},
    {22, "TovaAutomation_Resource_Configuration_Change;tova_event_category=ResourceEvent;"
         "tova_event_subcategory=ConfigurationChanged"},
    {12, "TovaAutomation_Relationship_Configuration_Change;tova_event_category=RelationshipEvent;"
         "tova_event_subcategory=ConfigurationChanged"},
    {13, "TovaAutomation_Request_Configuration_Change;tova_event_category=RequestEvent;"
         "tova_event_subcategory=ConfigurationChanged"},
};

const T PubData::EVENT_SEVERITY[6] = {{10, "UNKNOWN"}, {20, "HARMLESS"}, {30, "WARNING"},
                                      {40, "MINOR"},   {50, "CRITICAL"}, {60, "FATAL"}};
const T PubData::RESOURCE_TYPE[8] = {{0, "NotApplicable"}, {1, "Fixed"},   {2, "Floating"},
                                     {4, "Concurrent"},    {8, "Group"},   {16, "Equivalency"},
                                     {32, "System"},       {64, "Cluster"}};
const T PubData::QEL_STATE_OBSERVED[14] = {
    {0, "Null"},           {1, "Unknown"},      {2, "SystemGone"},      {4, "Offline"},
    {8, "Failed"},         {256, "PendingOnline"}, {512, "Online"},     {1024, "Degraded"},
    {2048, "StuckOnline"}, {4096, "PendingOffline"}, {8192, "WasOnline"}, {16384, "Ineligible"},
    {32768, "InvalidReference"}, {65536, "NotApplicable"}};
const T PubData::QEL_STATE_DESIRED[5] = {
    {0, "Null"}, {1, "Online"}, {2, "Offline"}, {4, "ForceOffline"}, {8, "NoChange"}};
const T PubData::QEL_STATE_COMPOUND[8] = {{0, "Null"},      {1, "Problem"},  {2, "Denied"},
                                          {4, "Inhibited"}, {8, "AwaitingAutomation"},
                                          {16, "InAutomation"}, {32, "Degraded"}, {64, "Satisfactory"}};
const T PubData::QEL_STATE_BINDING[9] = {{0, "Null"},        {1, "Unbound"},     {2, "Bound"},
                                         {4, "Unwanted"},    {8, "Unbindable"},  {16, "Sacrificed"},
                                         {32, "Sacrificial"}, {64, "Waiting"},   {128, "Check"}};
const T PubData::QEL_STATE_AUTOMATION[10] = {
    {0, "Null"},   {1, "Unkown"},   {2, "SystemGone"}, {4, "Idle"},       {8, "Ordered"},
    {16, "Busy"},  {32, "Denied"},  {64, "Problem"},   {128, "Internal"}, {256, "Waiting"}};
const T PubData::QEL_STATE_STARTABLE[5] = {
    {0, "Null"}, {1, "Yes"}, {2, "No"}, {4, "Inhibited"}, {8, "Denied"}};
const T PubData::QEL_STATE_CONTROLLABLE[16] = {
    {0, "Null"},
    {1, "Startable"},
    {2, "NotStartable"},
    {4, "StartInhibited"},
    {8, "Denied"},
    {16, "StopInhibited"},
    {32, "NotControllable"},
    {64, "NodeExcluded"},
    {128, "NodeExcludedAndNotControllable"},
    {256, "BrokenReference"},
    {512, "ReferenceInError"},
    {1024, "NonRecoverableError"},
    {2048, "NonRecoverableErrorAndNotControllable"},
    {4096, "ResourceSuspended"},
    {8192, "Planned"},
    {16384, "SuspendedPropagated"}};
const T PubData::QEL_STATE_HEALTH[7] = {{0, "NotApplicable"}, {10, "Unknown"}, {20, "Normal"},
                                        {30, "Warning"},       {40, "Minor"},   {50, "Critical"},
                                        {60, "Fatal"}};
const T PubData::QEL_STATE_FLAG_EXCLUDED[2] = {{0, "NotExcluded"}, {1, "Excluded"}};
const T PubData::QEL_STATE_SESSION[2] = {{0, "InSession"}, {1, "OutOfSession"}};
const T PubData::QEL_STATE_QUORUM[3] = {{0, "HasQuorum"}, {1, "NoQuorum"}, {3, "PendingQuorum"}};
const T PubData::QEL_CLUSTER_AUTOMATION_MODE[2] = {{0, "Manual"}, {1, "Auto"}};
const T PubData::QEL_STATE_REQUEST_ACTION[4] = {{1, "Lock"}, {2, "Move"}, {4, "Offline"}, {8, "Online"}};

const EventAttr PubData::EVENT_BASE_ATTR_TABLE[7] = {
    {4, nullptr, EVENT_CATEGORY, 5},
    {6, ";severity=", EVENT_SEVERITY, 6},
    {7, ";msg=", nullptr, 2},
    {5, ";tova_event_reason=", nullptr, 1},
    {8, ";tova_resource_name=", nullptr, 2},
    {9, ";tova_resource_type=", RESOURCE_TYPE, 8},
    {3, ";tova_domain_name=", nullptr, 2},
};
const EventAttr PubData::EVENT_RESOURCE_STATUS_ATTR_TABLE[13] = {
    {39, ";c_status_observed=", nullptr, 1},
    {41, ";c_status_desired=", nullptr, 1},
    {43, ";c_status_operational=", nullptr, 1},
    {68, ";c_status_compound=", nullptr, 1},
    {28, ";tova_status_desired=", QEL_STATE_DESIRED, 5},
    {24, ";tova_status_compound=", QEL_STATE_COMPOUND, 8},
    {26, ";tova_status_observed=", QEL_STATE_OBSERVED, 14},
    {30, ";tova_status_binding=", QEL_STATE_BINDING, 9},
    {32, ";tova_status_automation=", QEL_STATE_AUTOMATION, 10},
    {34, ";tova_status_startable=", QEL_STATE_STARTABLE, 5},
    {73, ";tova_status_control=", QEL_STATE_CONTROLLABLE, 16},
    {36, ";tova_status_health=", QEL_STATE_HEALTH, 7},
    {12, ";tova_flag_excluded=", QEL_STATE_FLAG_EXCLUDED, 2},
};
const EventAttr PubData::EVENT_RELATIONSHIP_CONFIG_ATTR_TABLE[3] = {
    {53, ";tova_relationship_name=", nullptr, 1},
    {54, ";tova_supporting_resource_name=", nullptr, 2},
    {56, ";tova_dependent_resource_name=", nullptr, 2},
};
const EventAttr PubData::EVENT_DOMAIN_STATUS_ATTR_TABLE[4] = {
    {67, ";tova_system_name=", nullptr, 2},
    {19, ";tova_status_session=", QEL_STATE_SESSION, 2},
    {15, ";tova_status_quorum=", QEL_STATE_QUORUM, 3},
    {17, ";tova_automation_mode=", QEL_CLUSTER_AUTOMATION_MODE, 2},
};
const EventAttr PubData::EVENT_REQUEST_CONFIG_ATTR_TABLE[8] = {
    {61, ";tova_request_action=", QEL_STATE_REQUEST_ACTION, 4},
    {58, ";tova_request_type=", nullptr, 2},
    {62, ";tova_request_priority=", nullptr, 1},
    {59, ";tova_request_source=", nullptr, 2},
    {63, ";tova_request_is_winning=", nullptr, 1},
    {64, ";tova_request_cmt=", nullptr, 2},
    {65, ";tova_request_operid=", nullptr, 2},
    {66, ";tova_request_time=", nullptr, 2},
};
