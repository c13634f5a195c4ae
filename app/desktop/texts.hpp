#pragma once
// Every text the window and the tray menu show, in one place. Lines marked "adapted" name what a
// Linux user sees (this computer, the browser's home-screen step, the desktop's settings and
// keys): they are the ones to revisit for another platform.
namespace quillo::texts {

// Header and connection line.
inline constexpr const char* kTitle = "REMOTE";
inline constexpr const char* kTitleExt = ".SYS";
inline constexpr const char* kHost = "[HOST]-";
inline constexpr const char* kLinkedWith = "LINKED W/ ";
inline constexpr const char* kWaiting = "● WAITING FOR UR PHONE";
inline constexpr const char* kWaitingHint =  // adapted
    "Open REMOTE from the phone's home screen. First time? Scan the code below.";
inline constexpr const char* kOffline = "● NO INTERNET ON THIS COMPUTER";  // adapted
inline constexpr const char* kConnecting = "● CONNECTING…";
inline constexpr const char* kNeedInternet =  // adapted
    "This computer and the phone both need internet (Wi-Fi, hotspot or mobile data). It retries "
    "on its own.";

// Phones that knock.
inline constexpr const char* kPendingPanel = "[NEW PHONE WANTS IN]";
inline constexpr const char* kCode = "CODE ";
inline constexpr const char* kAllow = "ALLOW";
inline constexpr const char* kBlock = "BLOCK";
inline constexpr const char* kPendingNote =
    "Allow it only if it's your phone and it shows the same code. Not you? BLOCK, then NEW KEY.";

// Live readings.
inline constexpr const char* kDeckPanel = "[DECK]";
inline constexpr const char* kVol = "VOL";
inline constexpr const char* kMute = "MUTE";
inline constexpr const char* kNA = "N/A";
inline constexpr const char* kOut = "OUT: ";
inline constexpr const char* kBri = "BRI";

// Pairing.
inline constexpr const char* kPairPanel = "[PAIR]";
inline constexpr const char* kStep1 = "1  SCAN WITH THE PHONE CAMERA";               // adapted
inline constexpr const char* kStep2 = "2  IN THE BROWSER MENU: ADD TO HOME SCREEN";  // adapted
inline constexpr const char* kStep3 = "3  OPEN REMOTE FROM THE HOME SCREEN";
inline constexpr const char* kPairNote =
    "Once only. Works on any network: Wi-Fi, hotspot, mobile data. Delete any older REMOTE icon.";
inline constexpr const char* kCopyLink = "COPY LINK";
inline constexpr const char* kCopied = "COPIED";
inline constexpr const char* kNewKey = "NEW KEY";
inline constexpr const char* kKeyNote =  // adapted
    "The QR code holds this computer's private key: everything between phone and computer is "
    "encrypted with it, the relay in the middle only passes sealed data along. NEW KEY kicks out "
    "every phone.";
inline constexpr const char* kAllowedPanel = "[ALLOWED PHONES]";
inline constexpr const char* kAllowedOn = "allowed ";
inline constexpr const char* kRemove = "REMOVE";
inline constexpr const char* kNoneYet = "NONE YET";
inline constexpr const char* kAllowedNote =  // adapted
    "Only these can control this computer. The QR code alone isn't enough: a new phone (or a new "
    "home-screen icon) has to be allowed here once.";

// Permissions: what each row means here is what the Linux desktop offers.
inline constexpr const char* kPermPanel = "[PERMISSIONS]";
inline constexpr const char* kOK = "[OK]";
inline constexpr const char* kAccessibility = "ACCESSIBILITY";
inline constexpr const char* kAccessibilitySub = "pointer, clicks, keys, the screenshot key";
inline constexpr const char* kTurnOn = "TURN ON";
inline constexpr const char* kRestarting = "ACCESSIBILITY ON · RESTARTING…";
inline constexpr const char* kDocuments = "DOCUMENTS";
inline constexpr const char* kDocumentsSub = "read the screenshots folder";
inline constexpr const char* kCreate = "CREATE";
inline constexpr const char* kSoundLevels = "SOUND LEVELS";
inline constexpr const char* kSoundLevelsSub = "optional: live level on the phone's volume slider";
inline constexpr const char* kMagnifier = "MAGNIFIER";
inline constexpr const char* kMagnifierSub =  // adapted
    "optional: the desktop's zoom, from the phone's ZOOM button or a pinch";
inline constexpr const char* kSetUp = "SET UP";
inline constexpr const char* kMagnifierHint =  // adapted
    "turn on the zoom and its keyboard shortcuts in the desktop's accessibility settings";
inline constexpr const char* kPermNote =  // adapted
    "That's all it needs. No screen recording: SNAP takes the picture for you, same as the "
    "Print Screen key.";

// Screenshots.
inline constexpr const char* kSnapPanel = "[SNAP]";
inline constexpr const char* kSavesTo = "SNAP SAVES TO";  // adapted
inline constexpr const char* kClipboard = "the clipboard";
inline constexpr const char* kChange = "CHANGE";
inline constexpr const char* kOpen = "OPEN";
inline constexpr const char* kThumbnail = "FLOATING THUMBNAIL";
inline constexpr const char* kThumbOn = "on: the file lands ~5 s after the shot";
inline constexpr const char* kThumbOff = "off: the phone gets the shot at once";
inline constexpr const char* kChooseButton = "Save Screenshots Here";
inline constexpr const char* kChooseMessage =  // adapted
    "SNAP and the Print Screen key will both save here.";

// Relay.
inline constexpr const char* kRelayPanel = "[RELAY]";
inline constexpr const char* kConnected = "CONNECTED";
inline constexpr const char* kOfflineShort = "OFFLINE";
inline constexpr const char* kSharedRelay = "SHARED RELAY";
inline constexpr const char* kOwnRelay = "YOUR OWN RELAY";
inline constexpr const char* kSharedNote =  // adapted
    "A fixed address on the internet, so the phone always finds this computer. Shared by everyone "
    "with Quillo; it only forwards encrypted data. MY OWN… puts one on your own free Cloudflare "
    "account.";
inline constexpr const char* kOwnNote =
    "Your own relay, on your own Cloudflare account. It only forwards encrypted data.";
inline constexpr const char* kMyOwn = "MY OWN…";
inline constexpr const char* kUseShared = "USE SHARED";
inline constexpr const char* kSetup1 = "1  FREE CLOUDFLARE ACCOUNT";
inline constexpr const char* kSetup1Sub = "skip if you have one";
inline constexpr const char* kSignUp = "SIGN UP";
inline constexpr const char* kSetup2 = "2  MAKE A KEY";
inline constexpr const char* kSetup2Sub =
    "already filled in: Continue to summary › Create Token › Copy";
inline constexpr const char* kMakeKey = "MAKE KEY";
inline constexpr const char* kSetup3 = "3  PASTE IT HERE";
inline constexpr const char* kKeyUse =
    "The key is used once, for the setup, and never saved. Afterwards each phone scans the new QR "
    "code once (and is allowed again).";
inline constexpr const char* kHaveOne = "ALREADY HAVE ONE? ITS ADDRESS";
inline constexpr const char* kAddressPlaceholder = "quillo-relay.example.workers.dev";
inline constexpr const char* kUse = "USE";
inline constexpr const char* kClose = "CLOSE";
inline constexpr const char* kNotAvailable = "NOT AVAILABLE YET ON THIS COMPUTER";

// System switches.
inline constexpr const char* kSystemPanel = "[SYSTEM]";
inline constexpr const char* kStartAtLogin = "START AT LOGIN";
inline constexpr const char* kStartAtLoginSub = "keeps the remote ready in the background";
inline constexpr const char* kTrayIcon = "TRAY ICON";  // adapted
inline constexpr const char* kOn = "[ON ]";
inline constexpr const char* kOff = "[OFF]";

// Footer.
inline constexpr const char* kPrompt = "> ";
inline constexpr const char* kClosingNote =  // adapted
    "Closing this window keeps the remote running. Quit from the tray crawler or Ctrl+Q.";

// Tray menu.
inline constexpr const char* kMenuWaiting = "Waiting for your phone";
inline constexpr const char* kMenuLinked = "Linked: ";
inline constexpr const char* kMenuNoInput = "Accessibility is off";
inline constexpr const char* kMenuShow = "Show Quillo";
inline constexpr const char* kMenuShots = "Open Screenshots Folder";
inline constexpr const char* kMenuQuit = "Quit Quillo";
inline constexpr const char* kTooltip = "Quillo";

}  // namespace quillo::texts
