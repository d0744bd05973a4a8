// The update check and self-update of the main window.
export { UpdateDialog } from "./UpdateDialog";
export { updateDialogOpen, useUpgradeStore } from "./store";
export { useUpdateTriggers } from "./triggers";
