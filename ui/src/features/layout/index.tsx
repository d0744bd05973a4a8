export { MainLayout } from "./MainLayout";
export { closeWindow, exitApplication } from "./exit";
