// The help screen (route "help").
export { HelpPage } from "./HelpPage";
